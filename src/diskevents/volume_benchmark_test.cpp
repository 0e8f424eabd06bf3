/*
 * Runs the volume benchmark on real temporary directories and checks the returned record, the
 * progress calls and what is left on disk. The options carry hooks for progress, stopping and read
 * data, through which the tests watch or disturb a run while it is under way. Scratch rules come
 * from a context the test owns, so a run that strays to another folder shows up afterwards. The
 * remaining tests feed fixed values to the pattern generator, the error texts, the SMART
 * comparison and the profile run.
 */
#include "diskevents/volume_benchmark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "diskevents/bench_file.h"
#include "diskevents/records/round_trip_test_util.h"
#include "diskevents/scratch.h"
#include "diskevents/scratch_test_util.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {
namespace fs = std::filesystem;
using common::Json;
using orvo::testing::TempDir;
using orvo::testing::write_text;

std::string hex(const std::vector<std::uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto b : v) {
    // High nibble first, so 0xb1 becomes "b1", the order Python's hex() prints.
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

TEST(VolumeBenchmark, PatternMatchesTheReferenceGenerator) {
  // Reference: python3 -c "import random; b = random.Random(key).randbytes(4194304);
  //                         print(b[:16].hex(), b[3416:3432].hex(), b[-16:].hex())"
  // The middle window lies in the generator's second round, in the half that reads words the
  // round already remade; the last closes a 4 MiB block.
  const struct {
    // The pass number and the offset together choose the pattern, so two passes over the same
    // offset expect different bytes.
    int pass;
    std::uint64_t offset;
    const char* first;
    const char* second_round;
    const char* last;
  } cases[] = {{0, 0, "0ae37b094c3456a1eb6d26d8f06ddd45", "f0307b5298c55fade08d3610baacf5a9",
                "e30c262ef8fdcafe1ddcd8ba98324b9d"},
               {1, 4194304, "b1af29bc98ee0458317e38bcbf27e7cf", "a2810b6f4ac058ba4c8a1e8104002ece",
                "e067a48cfacc8b26f776d4bc32161012"},
               {3, 8589938688ull, "705382ee2dd5e48358c8e77a21e29057",
                "a3801c25cc23a149aabed0b687a302f3", "05e2a105f3f5f01b5090ca2fe9778bdb"}};
  std::vector<std::uint8_t> block(4194304);
  for (const auto& c : cases) {
    // The pass is XORed into the key before the offset is added: pass 1 at 4194304 gives
    // 0xA5A5A5A4 + 0x400000 = 0xA5E5A5A4. The ull suffix keeps this in 64 bits, which the last
    // case needs because its offset is 2^33 + 4096.
    pattern_block((0xA5A5A5A5ull ^ c.pass) + c.offset, block.data(), block.size());
    auto window = [&](std::size_t at) {
      return hex(std::vector<std::uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(at),
                                           block.begin() + static_cast<std::ptrdiff_t>(at + 16)));
    };
    EXPECT_EQ(window(0), c.first) << c.pass;
    EXPECT_EQ(window(3416), c.second_round) << c.pass;
    EXPECT_EQ(window(block.size() - 16), c.last) << c.pass;
  }
}

// The volume holds nothing of the run and the scratch rules touched nothing else.
bool left_nothing(const fs::path& root, const OwnScratchRoots& own) {
  // All three conditions matter: a file left on the volume, a change in the other scratch roots
  // and a session folder still on record are separate leaks.
  return fs::is_empty(root) && own.untouched() && !session_scratch();
}

// Keeps the progress calls in order, so a test can count a phase or look at the final call.
struct Recorder {
  std::vector<std::pair<std::string, double>> calls;
  ProgressFn fn() {
    // The callback captures this, so the recorder must stay in place and outlive the run that uses
    // it.
    return [this](const std::string& p, double f) { calls.emplace_back(p, f); };
  }
  int count(const std::string& phase) const {
    int n = 0;
    // The comparison yields 0 or 1, which is added to the count.
    for (const auto& c : calls) n += c.first == phase;
    return n;
  }
};

TEST(VolumeBenchmark, VerifiedRunPassesAndLeavesNothing) {
  TempDir dir;
  OwnScratchRoots own;
  Recorder rec;
  BenchmarkOptions o;
  o.scratch = own.ctx();
  o.size_mb = 64;
  o.verify = true;
  o.progress = rec.fn();
  const auto r = benchmark_volume(dir.path(), o);
  EXPECT_EQ(r.verify_ok, true);
  EXPECT_EQ(r.verify_errors, 0);
  EXPECT_GT(r.sequential_write_mb_s, 0);
  EXPECT_GT(r.sequential_read_mb_s, 0);
  EXPECT_GT(r.random_read_iops, 0);
  EXPECT_GT(r.random_write_iops, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(rec.count("random_read"), 256);  // 64 MiB: one sample per 256 KiB, at least 256
  // One sequential write and one sequential read of 64 MiB, plus 256 random reads and 256 random
  // writes of 4096 bytes: 134217728 + 2097152 = 136314880. Verification adds nothing to the total.
  EXPECT_EQ(r.bytes_tested, 2 * 64 * 1048576 + 2 * 256 * 4096);
  EXPECT_EQ(rec.calls.back(), std::make_pair(std::string("complete"), 1.0));
  EXPECT_TRUE(left_nothing(dir.path(), own));
  // Pins the key order of the JSON as well: the record starts with its root.
  EXPECT_EQ(to_json(r).begin().key(), "root");
}

TEST(VolumeBenchmark, CorruptReadsAreCountedPerPage) {
  TempDir dir;
  OwnScratchRoots own;
  BenchmarkOptions o;
  o.scratch = own.ctx();
  // 16 MiB makes four blocks of 4 MiB, at offsets 0, 4194304, 8388608 and 12582912; the hooks
  // below pick a block by its offset.
  o.size_mb = 16;
  o.verify = true;
  o.random_samples = 64;
  o.read_hook = [](std::uint64_t off, std::uint8_t* data, std::size_t) {
    // Flipping a bit gives a mismatch whatever the pattern holds there. Byte 5000 lies in the
    // block's second 4096-byte page, so exactly one page is bad.
    if (off == 4194304) data[5000] ^= 0x01;  // one byte of the second block
  };
  auto r = benchmark_volume(dir.path(), o);
  EXPECT_EQ(r.verify_errors, 1);
  EXPECT_EQ(r.verify_ok, false);
  o.read_hook = [](std::uint64_t off, std::uint8_t* data, std::size_t n) {
    if (off == 0) std::fill(data, data + n, 0);  // a whole bad 4 MiB block
  };
  r = benchmark_volume(dir.path(), o);
  // 4194304 / 4096 = 1024 bad pages. The count starts afresh with each run, otherwise the earlier
  // error would make it 1025.
  EXPECT_EQ(r.verify_errors, 1024);
  EXPECT_TRUE(left_nothing(dir.path(), own));
}

TEST(VolumeBenchmark, StopBeforeAndDuringTheRun) {
  TempDir dir;
  OwnScratchRoots own;
  Recorder rec;
  BenchmarkOptions o;
  o.scratch = own.ctx();
  o.size_mb = 64;
  o.verify = true;
  // True from the first check, so no phase gets to produce a figure; the run still returns a
  // record instead of throwing.
  o.stop = [] { return true; };
  o.progress = rec.fn();
  auto r = benchmark_volume(dir.path(), o);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.sequential_write_mb_s, 0);
  EXPECT_EQ(r.random_read_iops, 0);
  EXPECT_FALSE(r.verify_ok);
  // A stopped run also closes its progress at 1.0, but under its own phase name.
  EXPECT_EQ(rec.calls.back(), std::make_pair(std::string("stopped"), 1.0));
  EXPECT_TRUE(left_nothing(dir.path(), own));

  std::atomic<int> checks{0};
  // The first five checks return false and the sixth returns true, because the counter is raised
  // before it is compared.
  o.stop = [&] { return ++checks > 5; };  // a few blocks into the first write
  // A fresh recorder, so the counts below hold calls of the second run alone.
  Recorder rec2;
  o.progress = rec2.fn();
  r = benchmark_volume(dir.path(), o);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.verify_ok);
  EXPECT_EQ(rec2.count("sequential_read"), 0);
  EXPECT_EQ(rec2.count("random_read"), 0);
  EXPECT_TRUE(left_nothing(dir.path(), own));
}

TEST(VolumeBenchmark, PreconditionsRefuseBeforeWriting) {
  TempDir dir;
  OwnScratchRoots own;
  // The sizes take different ways out: 2^44 MiB does not fit in 64 bits of bytes, while 2^40 MiB
  // is 2^60 bytes, which fits and must be refused by the free space check instead.
  const struct {
    std::int64_t size_mb;
    fs::path root;
    std::string text;  // what the error's text starts with
  } cases[] = {
      {0, dir.path(), "size_mb must be a positive integer"},
      {-3, dir.path(), "size_mb must be a positive integer"},
      // 2^44 MiB is 2^64 bytes: multiplied blindly it would be a passing run of 0 bytes.
      {std::int64_t{1} << 44, dir.path(), "size_mb too large: 17592186044416"},
      {64, dir / "missing", "benchmark root does not exist: " + (dir / "missing").string()},
      {std::int64_t{1} << 40, dir.path(), "insufficient free space: need at least "},
  };
  for (const auto& c : cases) {
    BenchmarkOptions o;
    o.scratch = own.ctx();
    o.size_mb = c.size_mb;
    try {
      benchmark_volume(c.root, o);
      ADD_FAILURE() << c.size_mb;
    } catch (const std::exception& e) {
      const std::string what = e.what();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the free space text goes on with figures that depend on the machine.
      EXPECT_EQ(what.rfind(c.text, 0), 0u) << what;
      // The system's own disk-full text would mean the run had already tried to write.
      EXPECT_EQ(what.find("No space"), std::string::npos) << what;
    }
  }
  EXPECT_TRUE(left_nothing(dir.path(), own));
}

// A failing disk is remounted read-only by its file system: it is the very drive the test is
// for, so it fails by name and nothing is measured, or written, anywhere else.
TEST(VolumeBenchmark, ReadOnlyVolumeFailsByNameAndWritesNothingElsewhere) {
  TempDir volume;
  OwnScratchRoots own;
  // Each outcome of the run comes back as a string, so the checks can be made after the call,
  // outside the read-only mount.
  const auto out = in_read_only_mount(volume.path(), [&]() -> std::string {
    BenchmarkOptions o;
    o.size_mb = 16;
    o.verify = true;
    o.scratch = own.ctx();
    try {
      benchmark_volume(volume.path(), o);
      return "measured";
    } catch (const StorageError& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("other error: ") + e.what();
    }
  });
  // A text starting with "skip: " must be handled before the comparison below, which it would
  // fail.
  if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, "volume não gravável: " + volume.path().string() + " (volume somente leitura)");
  EXPECT_TRUE(fs::is_empty(volume.path()));
  EXPECT_TRUE(own.untouched());
}

// The volume is a place like any other; a program's files fall back, a measurement never does.
TEST(VolumeBenchmark, AVolumeWithoutRoomForTheScratchFolderIsNamed) {
  TempDir volume;
  OwnScratchRoots own;
  // A plain file holding the folder's name blocks its creation even for root, whom permission bits
  // would not stop.
  write_text(volume / ".OrvoVantrex_tmp", "a file where the folder goes");
  BenchmarkOptions o;
  o.size_mb = 16;
  o.scratch = own.ctx();
  try {
    benchmark_volume(volume.path(), o);
    ADD_FAILURE();
  } catch (const StorageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("volume não gravável: " + volume.path().string(), 0), 0u)
        << e.what();
  }
  // left_nothing() does not fit here: the blocking file is still on the volume, so the root is not
  // empty.
  EXPECT_TRUE(own.untouched());
}

TEST(VolumeBenchmark, FailuresSpeakPortugueseWithoutTheSystemsText) {
  // The last code, 4242, stands for an error without a text of its own: its number is shown
  // instead.
  const struct {
    std::error_code cause;
    const char* text;
  } cases[] = {
      {std::make_error_code(std::errc::no_space_on_device),
       "sem espaço no volume (gravação sequencial)"},
      {std::make_error_code(std::errc::read_only_file_system),
       "volume somente leitura (gravação sequencial)"},
      {std::make_error_code(std::errc::io_error), "erro de E/S (gravação sequencial)"},
      {std::make_error_code(std::errc::permission_denied), "acesso negado (gravação sequencial)"},
      {{4242, std::generic_category()}, "erro do sistema 4242 (gravação sequencial)"},
  };
  for (const auto& c : cases) {
    try {
      throw_storage_error(c.cause, "gravação sequencial");
    } catch (const std::system_error& e) {
      // The whole text is compared because std::system_error by itself would append the system's
      // message for the code, while the code must still reach the caller.
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.code(), c.cause);
    }
  }
}

// Room for the whole file is taken before the first timed write, as a file copy takes it.
TEST(VolumeBenchmark, TheFileHasItsRoomBeforeTheFirstWrite) {
  TempDir dir;
  OwnScratchRoots own;
  std::optional<std::uintmax_t> length, allocated;
  BenchmarkOptions o;
  o.size_mb = 16;
  o.random_samples = 64;
  o.scratch = own.ctx();
  o.progress = [&](const std::string& phase, double) {
    // Only the first write report is measured; once length is set, later calls return at once.
    if (phase != "sequential_write" || length) return;
    // The session folder exists only while the run is under way, so it has to be examined from
    // inside the callback.
    for (const auto& e : fs::directory_iterator(*session_scratch())) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      length = static_cast<std::uintmax_t>(st.st_size);
      // st_blocks counts units of 512 bytes whatever the file system's block size. A sparse file
      // would show the full length but fewer than the 32768 units that 16 MiB takes.
      allocated = static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
  };
  benchmark_volume(dir.path(), o);
  EXPECT_EQ(length, 16u * 1048576);  // one 4 MiB block written so far
  // At least, not equal: a file system may allocate more than the length. If the callback never
  // measured, the 0 fails here.
  EXPECT_GE(allocated.value_or(0), 16u * 1048576);
  EXPECT_TRUE(left_nothing(dir.path(), own));
}

// Pages of the file the system's cache holds now.
std::size_t cached_pages(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file takes the failure path and counts as 0 pages.
  // The mapping stays valid after the descriptor is closed, and its pages are never touched, since
  // touching would load them.
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One byte per page, rounded up: 5000 bytes with 4096-byte pages need (5000 + 4095) / 4096 = 2
  // entries.
  std::vector<unsigned char> in((size + page - 1) / page);
  ::mincore(map, size, in.data());
  ::munmap(map, size);
  // Only the lowest bit of each entry tells whether the page is resident; the other bits are
  // reserved.
  return static_cast<std::size_t>(
      std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

// The sequential figures are the drive's: what was written and read so far never sits in the
// system's cache, where a read would be served from memory.
TEST(VolumeBenchmark, SequentialPassesGoPastTheSystemsCache) {
  TempDir dir;
  OwnScratchRoots own;
  std::optional<std::size_t> after_write, during_read;
  BenchmarkOptions o;
  o.size_mb = 16;
  o.random_samples = 64;
  o.scratch = own.ctx();
  // Takes the first entry of the session folder, so it may be called only from a hook during the
  // run.
  auto the_file = [] { return fs::directory_iterator(*session_scratch())->path(); };
  o.progress = [&](const std::string& phase, double) {
    // The first report of the read phase is the earliest moment at which the write pass is known
    // to be over.
    if (phase == "sequential_read" && !after_write) after_write = cached_pages(the_file());
  };
  o.read_hook = [&](std::uint64_t off, std::uint8_t*, std::size_t) {
    // Offset 8 MiB is the third of four blocks, so two earlier blocks have been read by then and
    // would show if the cache had kept them.
    if (off == 8 * 1048576) during_read = cached_pages(the_file());
  };
  benchmark_volume(dir.path(), o);
  // An optional that was never set does not equal 0, so a hook that did not fire fails the test as
  // well.
  EXPECT_EQ(after_write, 0u);
  EXPECT_EQ(during_read, 0u);
  EXPECT_TRUE(left_nothing(dir.path(), own));
}

TEST(VolumeBenchmark, SmartDeltaAndTargetDrive) {
  // The second drive has neither model nor serial, so its rows can be matched only through empty
  // keys.
  const std::vector<Json> before = {
      {{"model", "A"}, {"serial", "S1"}, {"media_errors", 0}, {"data_integrity_errors", 3}},
      {{"model", ""}, {"serial", ""}, {"pending_sectors", 1}}};
  const std::vector<Json> after = {
      {{"model", "A"}, {"serial", "S1"}, {"media_errors", 2}, {"data_integrity_errors", 3}},
      {{"model", ""}, {"serial", ""}, {"pending_sectors", 1}, {"data_integrity_errors", 1}}};
  auto d = smart_delta(smart_health_snapshot(before), smart_health_snapshot(after));
  // The second drive had no integrity count before, so it gives no warning.
  EXPECT_EQ(common::dump(to_json(d)),
            R"({"worsened": [{"model": "A", "serial": "S1", "changes": {"media_errors": )"
            R"({"before": 0, "after": 2, "delta": 2}}}], "warnings": [], "hard_count": 1, )"
            R"("count": 1, "warning_count": 0})");
  const std::vector<Json> after2 = {
      {{"model", "A"}, {"serial", "S1"}, {"media_errors", 0}, {"data_integrity_errors", 5}},
      {{"model", ""}, {"serial", ""}, {"pending_sectors", 1}}};
  d = smart_delta(smart_health_snapshot(before), smart_health_snapshot(after2));
  // Media errors are back at 0, so only the integrity count moves, 3 to 5: that is a warning and
  // not a hard change.
  EXPECT_EQ(d.hard(), 0);
  EXPECT_EQ(d.warning_count, 1);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0].changes.data_integrity_errors, (SmartCounterChange{3, 5, 2}));
  EXPECT_EQ(smart_delta({}, {}).count, 0);
  // Rows keep the drive's keys in order, and what is not a drive gives an empty row.
  const auto rows = smart_health_snapshot({before[0], Json(7)});
  EXPECT_EQ(common::dump(to_json(rows[0])),
            R"({"model": "A", "serial": "S1", "media_errors": 0, "reallocated_sectors": null, )"
            R"("pending_sectors": null, "data_integrity_errors": 3, "wear_percent": null, )"
            R"("temperature_c": null, "smart_passed": null})");
  EXPECT_EQ(rows[1], SmartSnapshotRow{});

  const std::vector<Json> drives = {
      {{"protocol", "USB"}, {"interface", "usb"}, {"device_type", "NVMe"}, {"smart_passed", true}},
      {{"protocol", "ATA"}, {"device_type", "SSD"}, {"smart_passed", true}},
      {{"protocol", "NVMe"}, {"device_type", "NVMe"}, {"temperature_c", 40}}};
  // The NVMe drive wins although it comes last; the USB one is passed over despite its NVMe device
  // type.
  EXPECT_EQ(pick_device_for_volume(drives)->at("protocol"), "NVMe");
  EXPECT_FALSE(pick_device_for_volume({}));
  EXPECT_DOUBLE_EQ(rate(0, 1, 1), 0.0);
  // No elapsed time gives 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(rate(10, 0, 1), 0.0);
  // 2097152 / 2 / 1048576 = 1: amount, then seconds, then unit.
  EXPECT_DOUBLE_EQ(rate(2097152, 2, 1048576), 1.0);
}

TEST(VolumeBenchmark, ProfileRunAroundTheFileTest) {
  TempDir dir;
  OwnScratchRoots own;
  // Media errors are 0 on the first inventory and 2 on later ones, so the change appears only if
  // the drives are read both before and after the file test.
  int inventories = 0;
  DriveHooks hooks;
  hooks.inventory = [&] {
    ++inventories;
    return std::vector<Json>{{{"model", "M"},
                              {"serial", "S"},
                              {"protocol", "NVMe"},
                              {"media_errors", inventories == 1 ? 0 : 2}}};
  };
  hooks.smart_diag = [](const Json& t) -> std::optional<SmartDiag> {
    SmartDiag diag;
    diag.serial = common::get_string(t, "serial");
    return diag;
  };
  hooks.self_test = [](const Json&, const StopCheck&, const ProgressFn&) -> SelfTestRunResult {
    // A self-test that throws must not end the run: its text ends up in the message checked for
    // the complete profile.
    throw std::runtime_error("sem suporte");
  };
  const auto quick =
      benchmark_volume_profile(dir.path(), "QUICK", {}, {}, 64, std::nullopt, hooks, own.ctx());
  // Profile names ignore case, and the quick one runs neither verification nor the self-test.
  EXPECT_EQ(quick.profile, "quick");
  EXPECT_FALSE(quick.verify_ok);
  EXPECT_FALSE(quick.firmware_self_test);
  EXPECT_EQ(quick.smart_delta->hard_count, 1);
  EXPECT_EQ(quick.smart_diag->serial, "S");

  const auto complete =
      benchmark_volume_profile(dir.path(), "nonsense", {}, {}, 64, std::nullopt, hooks, own.ctx());
  // An unknown name falls back to the complete profile.
  EXPECT_EQ(complete.profile, "complete");
  EXPECT_EQ(complete.verify_ok, true);
  EXPECT_EQ(complete.firmware_self_test->message, "Self-test Short não rodou: sem suporte");
  records_test::expect_round_trip(quick, benchmark_result_from_json);
  records_test::expect_round_trip(complete, benchmark_result_from_json);

  // With no drives the self-test is reported as skipped: ok is false, yet failed is false too.
  DriveHooks none;
  none.inventory = [] { return std::vector<Json>{}; };
  const auto no_drive =
      benchmark_volume_profile(dir.path(), "complete", {}, {}, 64, std::nullopt, none, own.ctx());
  EXPECT_EQ(
      common::dump(to_json(*no_drive.firmware_self_test)),
      R"({"ok": false, "skipped": true, "this_run": true, "failed": false, "kind": "short", "message": "Self-test Short pulado — nenhuma unidade interna encontrada."})");
  EXPECT_TRUE(left_nothing(dir.path(), own));
}

}  // namespace
}  // namespace orvo::diskevents
