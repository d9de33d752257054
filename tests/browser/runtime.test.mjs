// A job that failed for want of the JavaScript runtime: its card's button installs Deno
// through the program's verified install, from a release server of the test's own, and
// queues the link again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { denoStandIn } from "./engine.mjs";
import { jobCard, jobs, shot, useSession } from "./harness.mjs";

const ASSET = `deno-${process.arch === "arm64" ? "aarch64" : "x86_64"}-unknown-linux-gnu.zip`;
const ASSET_PATH = `/denoland/deno/releases/latest/download/${ASSET}`;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "dabori-runtime-"));
const inScratch = (name) => path.join(scratch, name);

// A certificate authority of the test's own and a certificate for "localhost" it signed.
function makeCertificates() {
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "pipe" });
  openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", inScratch("ca.key"), "-out", inScratch("ca.pem"),
    "-days", "2", "-subj", "/CN=dabori test CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign");
  openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", inScratch("host.key"), "-out", inScratch("host.csr"),
    "-subj", "/CN=localhost");
  fs.writeFileSync(inScratch("host.ext"), "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
  openssl("x509", "-req", "-in", inScratch("host.csr"), "-CA", inScratch("ca.pem"), "-CAkey", inScratch("ca.key"),
    "-CAcreateserial", "-out", inScratch("host.pem"), "-days", "2", "-extfile", inScratch("host.ext"));
}

// The release's archive: the Deno stand-in at the top, as Deno's own archives hold it.
function makeArchive() {
  fs.writeFileSync(inScratch("deno"), denoStandIn(), { mode: 0o755 });
  execFileSync("python3", ["-c",
    "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], 'deno')",
    inScratch(ASSET), inScratch("deno")]);
  return fs.readFileSync(inScratch(ASSET));
}

makeCertificates();
const archive = makeArchive();
const sum = crypto.createHash("sha256").update(archive).digest("hex");
const served = [];
const releases = https.createServer(
  { key: fs.readFileSync(inScratch("host.key")), cert: fs.readFileSync(inScratch("host.pem")) },
  (request, response) => {
    served.push(request.url);
    if (request.url === ASSET_PATH) response.end(archive);
    else if (request.url === `${ASSET_PATH}.sha256sum`) response.end(`${sum}  ${ASSET}\n`);
    else response.writeHead(404).end();
  });
// The build's release hosts are loopback addresses; every tunnel asked for ends at the server.
const tunnels = [];
const proxy = http.createServer((request, response) => response.writeHead(405).end());
proxy.on("connect", (request, client, head) => {
  tunnels.push(request.url);
  const upstream = net.connect(releases.address().port, "127.0.0.1", () => {
    client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on("error", () => client.destroy());
  client.on("error", () => upstream.destroy());
});
await Promise.all([releases, proxy].map((server) => new Promise((resolve) => server.listen(0, "127.0.0.1", resolve))));
const through = `http://127.0.0.1:${proxy.address().port}`;

const session = useSession({
  env: { https_proxy: through, HTTPS_PROXY: through, SSL_CERT_FILE: inScratch("ca.pem") },
});

after(() => {
  releases.closeAllConnections();
  proxy.closeAllConnections();
  releases.close();
  proxy.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test("the runtime's button installs Deno and queues the link again", async () => {
  const { page, problems } = session.view;
  await page.fill("#urls", "https://www.youtube.com/watch?v=nojs1");
  await page.locator("#start").click();
  const failed = jobCard(page, "error");
  await failed.waitFor();
  assert.match(await failed.locator(".job-why").innerText(), /^유튜브 영상을 받는 데 필요한 JS 엔진\(Deno\)이 없습니다\./);
  const [first] = await jobs(session.program);
  assert.deepEqual(first.remedies, ["deno"]);
  await shot(page, "runtime-missing");

  await failed.getByRole("button", { name: "JS 엔진 설치 후 다시 받기" }).click();
  await page.locator("#maint.finished #maint-msg", { hasText: "JS 엔진(Deno) 2.9.6 설치 완료" }).waitFor();
  // The failed card gives way to the new job, which finds the runtime.
  await jobCard(page, "done").waitFor();
  assert.equal(await jobCard(page).count(), 1);
  const [again] = await jobs(session.program);
  assert.notEqual(again.id, first.id);
  assert.equal(again.url, first.url);
  assert.equal(fs.readFileSync(path.join(session.program.bin, "deno")).equals(denoStandIn()), true);
  assert.deepEqual(served.filter((url) => url.startsWith(ASSET_PATH)), [`${ASSET_PATH}.sha256sum`, ASSET_PATH]);
  assert.ok(tunnels.every((target) => /^(localhost|127\.0\.0\.1):\d+$/.test(target)), tunnels.join(" "));
  await shot(page, "runtime-installed");
  assert.deepEqual(problems, []);
});

test("a failed install leaves the job as it was and says why", async () => {
  const { page } = session.view;
  await page.locator("#clear").click();
  await page.locator("#jobs-empty").waitFor();
  fs.rmSync(path.join(session.program.bin, "deno"));
  releases.removeAllListeners("request");
  releases.on("request", (request, response) => response.writeHead(503).end());
  await page.fill("#urls", "https://www.youtube.com/watch?v=nojs2");
  await page.locator("#start").click();
  const failed = jobCard(page, "error");
  await failed.waitFor();
  const [before] = await jobs(session.program);
  await failed.getByRole("button", { name: "JS 엔진 설치 후 다시 받기" }).click();
  await page.locator("#maint.failed").waitFor();
  await page.locator(".toast", { hasText: "JS 엔진 설치가 실패해 다시 받지 않았습니다." }).waitFor();
  // The toast comes with the task's end, when the page decided not to queue the link again.
  assert.deepEqual((await jobs(session.program)).map((job) => job.id), [before.id]);
  assert.equal(fs.existsSync(path.join(session.program.bin, "deno")), false);
});
