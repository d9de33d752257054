/*
 * Checks how a job brings its list of files into line with what lies in its output folder. Each
 * test puts small files on disk, fills the job's fields directly in place of a running engine,
 * calls one or two of the job's methods and compares the list, the skipped flag or the disk
 * afterwards. Some of these methods only read or extend the list, while others delete subtitle
 * files, so several tests check both the list and the folder. Paths are listed as UTF-8 text and
 * have to be converted before they are used on disk.
 */
#include <chrono>

#include "engine_fixture.h"

namespace dabori::test {
namespace {

using Files = std::vector<std::string>;

class Reconcile : public EngineTest {
 protected:
  // Only the path is set here; the folder appears with the first put(). A test that never calls
  // put() therefore runs with no folder at all.
  fs::path dir = home.root / "out";

  std::shared_ptr<Job> job_in(const std::string& mode, Files files = {}) {
    auto job = make_job({{"mode", mode}, {"outdir", to_utf8(dir)}});
    // The list is set as given, without a check that the files exist or differ, so tests can start
    // from entries that are gone, repeated or of the wrong kind.
    set_files(*job, std::move(files));
    return job;
  }
  static void set_files(Job& job, Files files) {
    job.update([&](JobFields& d) { d.files = std::move(files); });
  }
  static void set_title(Job& job, const std::string& title) {
    job.update([&](JobFields& d) { d.title = title; });
  }
  // What the engine says it names its output.
  static void set_output(Job& job, const std::string& path) {
    job.update([&](JobFields& d) { d.output = path; });
  }
  // A file in the folder, its path as listed text.
  std::string put(const std::string& name, const std::string& text = "x") {
    write_text(dir / from_utf8(name), text);
    return to_utf8(dir / from_utf8(name));
  }
  static void set_mtime(const std::string& path, double seconds) {
    // The seconds count from the system clock's epoch, like the job's created time. The file clock
    // may have another epoch, so the time has to go through from_sys before it is written.
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
    fs::last_write_time(from_utf8(path), std::chrono::file_clock::from_sys(sys));
  }
  static bool on_disk(const std::string& path) { return fs::exists(from_utf8(path)); }
};

TEST_F(Reconcile, TidyDropsGoneAndRepeatedEntries) {
  const std::string video = put("T.mp4");
  // Besides the missing file and the repeat, the list names the folder itself. It exists, but it
  // is not a file and must go as well.
  const auto job = job_in("video", {video, to_utf8(dir / "gone.mp4"), video, to_utf8(dir)});
  job->tidy_subs();
  EXPECT_EQ(job->read().files, Files{video});
}

TEST_F(Reconcile, TidyReplacesAVttByItsFreshSrt) {
  const auto job = job_in("subs");
  // The first .srt is dated 0.9 seconds before the job and still counts as made by it; the second
  // is 3 seconds older than the job and does not. The job has to be made first, since both dates
  // are taken from its created time.
  const std::string vtt = put("T.ko.vtt"), srt = put("T.ko.srt");
  const std::string old_vtt = put("Old.en.VTT"), old_srt = put("Old.en.srt");
  const std::string video = put("T.mp4");
  // Inside the slack even where file times are read to the whole second (MinGW's stat).
  set_mtime(srt, job->created - 0.9);
  set_mtime(old_srt, job->created - 3);
  // The .srt takes the place of its .vtt at the front and is not listed a second time where it
  // stood before. The missing .vtt has no .srt and is simply dropped.
  set_files(*job, {vtt, video, old_vtt, srt, to_utf8(dir / "lost.en.vtt")});
  job->tidy_subs();
  EXPECT_EQ(job->read().files, (Files{srt, video, old_vtt}));
  EXPECT_FALSE(on_disk(vtt));
  EXPECT_TRUE(on_disk(old_vtt)) << "an older .srt never replaces a .vtt fetched now";
}

TEST_F(Reconcile, KeepOneSubByLanguagePriority) {
  // An exact "ko" goes before its variants, any Korean before English, and plain "en" before
  // "en-US" whatever the extension. French and German have no rank, so the one listed first stays.
  const struct {
    Files names;
    std::string kept;
  } cases[] = {
      {{"T.en.srt", "T.ko.srt"}, "T.ko.srt"},
      {{"T.fr.srt", "T.de.srt"}, "T.fr.srt"},
      {{"T.en.srt", "T.ko-KR.srt"}, "T.ko-KR.srt"},
      {{"T.KO.srt", "T.en-GB.vtt"}, "T.en-GB.vtt"},  // tags compare case included
      {{"한글 제목.en-US.srt", "한글 제목.en.ass"}, "한글 제목.en.ass"},
      {{"ko.srt", "T.ko-orig.srt"}, "ko.srt"},  // no further dot: the stem is the tag
  };
  for (const auto& c : cases) {
    // The rows reuse names such as T.en.srt, so files of an earlier row would blur the disk
    // checks.
    fs::remove_all(dir);
    Files listed;
    for (const auto& name : c.names) listed.push_back(put(name));
    const std::string video = put("T.mp4");
    // The video stands between the two subtitles, which shows that it is neither removed nor moved
    // when one of them goes.
    listed.insert(listed.begin() + 1, video);
    const auto job = job_in("video_subs", listed);
    job->keep_one_sub();
    const std::string kept = to_utf8(dir / from_utf8(c.kept));
    Files expected;
    for (const auto& entry : listed)
      if (entry == kept || entry == video) expected.push_back(entry);
    EXPECT_EQ(job->read().files, expected) << c.kept;
    // The subtitle that loses is deleted from disk as well as from the list.
    for (const auto& entry : listed) EXPECT_EQ(on_disk(entry), entry == kept || entry == video) << entry;
  }
}

// Both entries are the same path. Treating the second as a loser would delete the very file that
// is to be kept.
TEST_F(Reconcile, KeepOneSubLeavesAFileListedTwice) {
  const std::string srt = put("T.ko.srt");
  const auto job = job_in("subs", {srt, srt});
  job->keep_one_sub();
  EXPECT_TRUE(on_disk(srt));
  EXPECT_EQ(job->read().files, (Files{srt, srt}));
}

// Only the files the engine itself would write: the very name it gave its output, with a
// video's extension or a subtitle's language tag.
TEST_F(Reconcile, AdoptExistingTakesOnlyTheEnginesOwnName) {
  const std::string mp4 = put("abcd.mp4"), webm = put("abcd.webm"), ko = put("abcd.ko.srt"), en = put("abcd.en-US.vtt");
  // Near misses: a longer or shorter stem, other letter case, an extension that is neither video
  // nor subtitle, and subtitles with no tag or with "x", which does not pass as a language.
  for (const char* other : {"abcd 2.mp4", "ABCD.mp4", "abcd.txt", "abcde.mp4", "abcd.x.srt", "abcd.srt", "abc.mp4"})
    put(other);
  // A folder with a video's extension is no output and must not be listed.
  fs::create_directories(dir / "abcd.mkv");
  const auto job = job_in("video_subs");
  // The title matches the files exactly, yet it must not be enough: only the output name set
  // further down allows a file to be adopted.
  set_title(*job, "abcd");
  job->adopt_existing();
  EXPECT_TRUE(job->read().files.empty()) << "no name from the engine yet";

  set_output(*job, to_utf8(dir / "abcd.mp4"));
  job->adopt_existing();
  Files files = job->read().files;
  // The order in which a folder lists its files is not fixed, so the result is sorted before it is
  // compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Files{en, ko, mp4, webm}));
  EXPECT_TRUE(job->read().skipped);
}

// Names that share a start with the output's are other videos.
TEST_F(Reconcile, AdoptExistingNeverTakesANameThatOnlyBeginsAlike) {
  std::string forty;
  // Builds 42 characters, so the two parts differ only after a long common start. A comparison of
  // shortened names would take part 1 for part 2.
  for (int i = 0; i < 14; ++i) forty += "가나다";
  const struct {
    std::string output, file;
    bool adopted;
  } cases[] = {
      {"강의 1.mp4", "강의 10.mp4", false},
      {"강의 1.mp4", "강의 1.mp4", true},
      {forty + " - 2편.mp4", forty + " - 1편.mp4", false},
      {forty + " - 2편.webm", forty + " - 2편.mp4", true},
      {"한글 제목 테스트.mp4", "한글 제목.mp4", false},
      {"a＂b.mp4", "a_b.mp4", false},
  };
  // The extension of the output does not matter, so a .webm output adopts the .mp4 with the same
  // stem. The rest of the name must match exactly: a full-width quotation mark is not taken for an
  // underscore.
  for (const auto& c : cases) {
    fs::remove_all(dir);
    const std::string file = put(c.file);
    const auto job = job_in("video");
    set_output(*job, to_utf8(dir / from_utf8(c.output)));
    job->adopt_existing();
    EXPECT_EQ(job->read().files, c.adopted ? Files{file} : Files{}) << c.file;
    EXPECT_EQ(job->read().skipped, c.adopted);
  }
}

TEST_F(Reconcile, AdoptExistingFollowsTheMode) {
  const std::string video = put("Title.mkv"), sub = put("Title.en.vtt");
  const struct {
    std::string mode;
    Files adopted;
  } cases[] = {
      {"video", {video}}, {"subs", {sub}}, {"video_subs", {video, sub}}, {"other", {}}};
  for (const auto& c : cases) {
    // The video is already listed in each mode. In "video" mode nothing new is found, so the list
    // stays at one entry and skipped stays false; in "subs" mode the subtitle is added and sets
    // the flag.
    const auto job = job_in(c.mode, {video});
    set_output(*job, to_utf8(dir / "Title.mp4"));
    job->adopt_existing();
    Files files = job->read().files;
    // Sorting starts after the first entry, which was listed before and must keep its place.
    std::sort(files.begin() + 1, files.end());
    Files expected = {video};
    for (const auto& f : c.adopted)
      if (f != video) expected.push_back(f);
    EXPECT_EQ(files, expected) << c.mode;
    EXPECT_EQ(job->read().skipped, expected.size() > 1) << "an already listed file is no find";
  }
}

// The engine names its download before converting it; the sound it leaves is that name in the
// chosen format, and only that one: a file of the other format was saved for another choice.
TEST_F(Reconcile, SoundIsTheOutputsNameInTheChosenFormat) {
  const std::string m4a = put("Title.m4a"), mp3 = put("Title.mp3"), source = put("Title.webm");
  for (const char* other : {"Title.mp4", "Title.ko.srt", "Title 2.m4a", "Title.m4a.part"}) put(other);
  // An unknown format such as "ogg" and a null both fall back to m4a.
  const struct {
    Json format;
    std::string adopted;
  } cases[] = {{"m4a", m4a}, {"mp3", mp3}, {"ogg", m4a}, {nullptr, m4a}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.dump());
    const auto job = make_job({{"mode", "audio"}, {"audio_format", c.format}, {"outdir", to_utf8(dir)}});
    // The output names the .webm that was downloaded. It exists on disk, but only its stem is used
    // and the file itself is not adopted.
    set_output(*job, source);
    job->adopt_existing();
    EXPECT_EQ(job->read().files, Files{c.adopted});
    EXPECT_TRUE(job->read().skipped);
    EXPECT_EQ(job->check_outputs(), (std::pair<bool, Files>(true, {})));
  }
  // What the engine could not convert is not the sound that was asked for.
  const auto unconverted = make_job({{"mode", "audio"}, {"audio_format", "mp3"}, {"outdir", to_utf8(dir)}});
  // Neither the unconverted download nor an .m4a satisfies a request for mp3, so the sound is
  // reported missing although both files exist.
  set_files(*unconverted, {source, m4a});
  EXPECT_EQ(unconverted->check_outputs(), (std::pair<bool, Files>(false, {"소리"})));
}

TEST_F(Reconcile, AdoptExistingWithoutFolderDoesNothing) {
  // No file was put, so the folder does not exist. Listing it must not let a filesystem error out
  // of the job.
  const auto job = job_in("video");
  set_output(*job, to_utf8(dir / "abcd.mp4"));
  EXPECT_NO_THROW(job->adopt_existing());
  EXPECT_TRUE(job->read().files.empty());
}

TEST_F(Reconcile, CheckOutputs) {
  using Result = std::pair<bool, Files>;
  const std::string video = put("T.mp4"), srt = put("T.ko.srt"), txt = put("T.ko.txt");
  const std::string gone = to_utf8(dir / "gone.mp4");
  // The first half of the result is true when at least one requested kind is on disk; the second
  // names the kinds that are missing. For "video_subs" a lone video gives true with the subtitles
  // missing. A listed file that is gone counts for nothing, and a .txt is no subtitle. The mode
  // "other" requests nothing, so it gives false with an empty list.
  const struct {
    std::string mode;
    Files files;
    Result expected;
  } cases[] = {
      {"video_subs", {video}, {true, {"자막"}}},
      {"video_subs", {srt}, {true, {"영상"}}},
      {"video_subs", {}, {false, {"영상", "자막"}}},
      {"video_subs", {gone, txt}, {false, {"영상", "자막"}}},
      {"subs", {srt, txt}, {true, {}}},
      {"video", {srt}, {false, {"영상"}}},
      {"video", {video, srt}, {true, {}}},
      {"other", {video, srt}, {false, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(job_in(c.mode, c.files)->check_outputs(), c.expected) << c.mode;
}

TEST_F(Reconcile, SubTextReadsTheTextFileAsItIs) {
  // The byte order mark is dropped, CRLF and a lone CR both become a line feed, and the invalid
  // byte FF turns into the replacement character, EF BF BD in UTF-8.
  const std::string txt = put("T.ko.txt", "\xEF\xBB\xBF첫 줄\r\n둘째\r셋째\n\xFF끝");
  // The first text file listed no longer exists, so the search has to go on to the next one.
  const auto job = job_in("subs", {to_utf8(dir / "deleted.txt"), txt});
  EXPECT_EQ(job->sub_text(), "첫 줄\n둘째\n셋째\n\xEF\xBF\xBD끝");
}

const std::string SRT = "1\n00:00:01,000 --> 00:00:02,000\n안녕하세요\n\n";

TEST_F(Reconcile, MakeTextBesideEachListedSrt) {
  const std::string first = put("T.ko.srt", SRT), adopted = put("Old.en-US.srt", SRT);
  // Holds no cue, so no text file may be made from it.
  const std::string timeless = put("Empty.ko.srt", "no cues here\n"), video = put("T.mp4");
  const Files listed = {video, first, adopted, timeless};
  for (const std::string mode : {"video", "other"}) {
    const auto job = job_in(mode, listed);
    job->make_text();
    EXPECT_EQ(job->read().files, listed) << mode;
  }
  const auto job = job_in("video_subs", listed);
  // The second call finds the text files already made and must not list them twice.
  job->make_text();
  job->make_text();
  Files expected = listed;
  // The language tag goes along with the extension: T.ko.srt gives T.txt and Old.en-US.srt gives
  // Old.txt. New files go to the end, in the order of their subtitles.
  expected.push_back(to_utf8(dir / "T.txt"));
  expected.push_back(to_utf8(dir / "Old.txt"));
  EXPECT_EQ(job->read().files, expected);
  EXPECT_TRUE(fs::is_regular_file(dir / "T.txt"));
}

TEST_F(Reconcile, SubTextPrefersTheTextFileThenTheFirstReadableSrt) {
  const std::string srt = put("T.ko.srt", SRT), empty_txt = put("T.txt", "");
  const std::string unreadable = to_utf8(dir / "Gone.en.srt");
  // The .srt has words and is listed first, yet the text file wins even when it is empty.
  EXPECT_EQ(job_in("subs", {srt, empty_txt})->sub_text(), "") << "an empty text file is the answer";
  fs::remove(from_utf8(empty_txt));
  // With the text file gone from disk its entry is passed over, and so is the missing subtitle.
  // The remaining .srt gives its words without numbers or times.
  EXPECT_EQ(job_in("subs", {unreadable, srt, empty_txt})->sub_text(), "안녕하세요");
  EXPECT_EQ(job_in("subs", {unreadable})->sub_text(), "");
}

}  // namespace
}  // namespace dabori::test
