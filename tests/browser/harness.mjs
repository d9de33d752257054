// The built program in --headless mode with the engine stand-in of engine.mjs, and Chromium looking at its page.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { writeEngine } from "./engine.mjs";

const APP_NAME = "다보리";
// Anything that tries to leave the machine meets a closed loopback port.
const NOWHERE = "http://127.0.0.1:9";

// One program and one page for a test file, both closed after its tests. With checkTraffic,
// every POST must have been JSON and no two job polls may have overlapped. engine: a real
// engine's program to run instead of the stand-in. env: more of the program's environment,
// over the harness's own.
export function useSession({ settings = {}, checkTraffic = true, engine, env = {} } = {}) {
  const session = {};
  before(async () => {
    session.program = await startProgram(settings, { engine, env });
    session.view = await openPage(session.program);
  });
  after(async () => {
    try {
      if (checkTraffic && session.view) {
        assert.deepEqual(session.view.traffic.badPosts, []);
        assert.ok(session.view.traffic.jobPolls > 0);
        assert.equal(session.view.traffic.mostPollsInFlight, 1);
      }
    } finally {
      if (session.view) await closePage(session.view);
      await session.program?.stop();
    }
  });
  return session;
}

export async function startProgram(settings = {}, { engine, env: extraEnv = {} } = {}) {
  const exe = process.env.DABORI_EXE;
  if (!exe) throw new Error("DABORI_EXE names the built program");
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "dabori-page-"));
  const home = path.join(root, "home");
  const local = path.join(root, "local");
  const data = path.join(local, APP_NAME);
  const bin = path.join(data, "bin");
  const outdir = path.join(home, "받은 파일");
  fs.mkdirSync(bin, { recursive: true });
  fs.mkdirSync(outdir, { recursive: true });
  if (engine) fs.writeFileSync(path.join(bin, "yt-dlp"), `#!/bin/sh\nexec ${engine} "$@"\n`, { mode: 0o755 });
  else writeEngine(bin, "yt-dlp");
  // The saved folder starts as a folder of the test's own.
  fs.writeFileSync(path.join(data, "config.json"), JSON.stringify({ outdir, ...settings }, null, 2));

  const env = {
    ...process.env, HOME: home, LOCALAPPDATA: local, DABORI_NO_AUTOUPDATE: "1",
    https_proxy: NOWHERE, HTTPS_PROXY: NOWHERE, http_proxy: NOWHERE, HTTP_PROXY: NOWHERE, no_proxy: "", NO_PROXY: "",
    ...extraEnv,
  };
  // A real engine reaches the test's own servers on the loopback address, and nothing else.
  if (engine) Object.assign(env, { no_proxy: "127.0.0.1", NO_PROXY: "127.0.0.1" });
  // The program dies with this test process, however that ends (a crash before the
  // after() hook, a time-out's kill): it must not stay behind serving.
  const child = spawn("setpriv", ["--pdeathsig", "KILL", exe, "--headless"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address line; stderr: ${stderr}`)), 60000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.match(/(http:\/\/127\.0\.0\.1:\d+\/)/);
      if (line) { clearTimeout(timer); resolve(line[1]); }
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`program ended (${code}): ${stderr}`)); });
  });
  child.stdout.resume();

  let stopped = false;
  return {
    address, root, home, data, bin, outdir,
    // The engine waits for these files.
    release(name) { fs.writeFileSync(path.join(bin, name), ""); },
    calls() { return fs.existsSync(path.join(bin, "calls.log")) ? fs.readFileSync(path.join(bin, "calls.log"), "utf8") : ""; },
    config() { return JSON.parse(fs.readFileSync(path.join(data, "config.json"), "utf8")); },
    get stderr() { return stderr; },
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function openPage(program) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", `--proxy-server=${NOWHERE}`],
  });
  const context = await browser.newContext({ viewport: { width: 820, height: 560 }, locale: "ko-KR" });
  // Every wait as generous as until()'s: a loaded 2-core machine runs the program under ASan.
  context.setDefaultTimeout(60000);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(program.address).origin });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (msg) => {
    // Until the desktop endpoints exist, asking for them gives "not found", which the page expects.
    const desktop = /\/api\/(fit|pick|open|help)$/.test(msg.location().url ?? "");
    if (msg.type() === "error" && !desktop) problems.push(msg.text());
  });
  page.on("pageerror", (err) => problems.push(err.message));
  // What the page sends: every POST as JSON, and never two job polls at once.
  const traffic = { badPosts: [], jobPolls: 0, pollsInFlight: 0, mostPollsInFlight: 0 };
  const isPoll = (req) => new URL(req.url()).pathname === "/api/jobs";
  page.on("request", (req) => {
    if (req.method() === "POST" && !String(req.headers()["content-type"]).includes("application/json")) {
      traffic.badPosts.push(req.url());
    }
    if (isPoll(req)) {
      traffic.jobPolls++;
      traffic.mostPollsInFlight = Math.max(traffic.mostPollsInFlight, ++traffic.pollsInFlight);
    }
  });
  const pollEnded = (req) => { if (isPoll(req)) traffic.pollsInFlight--; };
  page.on("requestfinished", pollEnded);
  page.on("requestfailed", pollEnded);
  await page.goto(program.address);
  await page.locator("#start:not([disabled])").waitFor();
  return { browser, context, page, problems, traffic };
}

// A route callback still running when its page closes fails with "Request context disposed",
// an unhandled rejection that fails the whole file: the routes end, errors ignored, first.
export async function closePage({ browser, context, page }) {
  await page.unrouteAll({ behavior: "ignoreErrors" });
  await context.unrouteAll({ behavior: "ignoreErrors" });
  await browser.close();
}

export async function shot(page, name) {
  const folder = process.env.DABORI_SHOTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, `${name}.png`) });
}

// Polls until check() gives a truthy value; for conditions outside the page.
export async function until(check, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function jobCard(page, state) {
  return page.locator(state ? `#jobs .job.state-${state}` : "#jobs .job");
}

// The program's own job list, as the page's poll sees it.
export async function jobs(program) {
  const reply = await fetch(new URL("/api/jobs", program.address));
  return (await reply.json()).jobs;
}

// Text pasted into the links field, as a user's paste arrives.
export async function paste(page, text) {
  await page.locator("#urls").focus();
  await page.evaluate((value) => {
    const field = document.getElementById("urls");
    const data = new DataTransfer();
    data.setData("text/plain", value);
    field.value = value;
    field.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
  }, text);
}
