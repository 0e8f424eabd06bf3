// The RAM patterns on small real buffers, with a seam that tampers with a chosen word between a
// write step and its verify, as a failing memory cell would.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engines/memory_engine.h"

namespace orvo::engines {
namespace {

// Odd, so every loop has a tail; more than two march tiles and three march_full tiles.
constexpr std::size_t kWords = 300003;

// The fields are filled by position throughout, so {"solid0", 0, 5, 1u} inverts bit 0 of word 5
// after write step 0 of solid0. Steps count from zero within one run of a pattern.
struct Flip {
  std::string_view pattern;
  int step;          // the write step after which the word is changed
  std::size_t word;  // the word changed
  std::uint32_t xor_mask;
};

// A seam that applies each flip once, when its pattern reaches its step.
RamFaultSeam flipping(std::vector<Flip>& flips, std::vector<std::string>* steps_seen = nullptr) {
  RamFaultSeam seam;
  // The lambda holds the flip list by reference, so the list must outlive the seam, and
  // reassigning it changes what the seam does. A word index past the end is ignored instead of
  // written.
  seam.after_write = [&flips, steps_seen](std::string_view pattern, int step,
                                          std::span<std::uint32_t> buf) {
    if (steps_seen) steps_seen->push_back(std::string(pattern) + "#" + std::to_string(step));
    for (const auto& f : flips) {
      if (f.pattern == pattern && f.step == step && f.word < buf.size()) buf[f.word] ^= f.xor_mask;
    }
  };
  return seam;
}

// One flip and the fault it must produce. The offset has its own field because the damage can
// surface elsewhere than at the changed word, as when a block move copies it.
struct FaultCase {
  Flip flip;
  std::uint64_t offset;
  std::uint32_t expected;  // 0 with check_xor_only: only got ^ expected is known beforehand
  std::string detail;
  bool check_xor_only = false;
};

// Each case damages one word of a fresh buffer and compares the fault with values worked out by
// hand, so a change to step numbering, fill values or message text shows up here.
TEST(RamPatterns, AWordChangedBetweenWriteAndVerifyIsReportedWithThePatternsText) {
  // With 300003 words, q is 75000 and h is 150001. The block move's destination word 2q + 3 is
  // therefore word 150003, at byte 600012.
  const std::size_t q = kWords / 4, h = kWords / 2;
  const std::uint64_t seed = 0x1234'5678'9ABCull;
  // 0x56789ABC is the low half of the seed, the part that mod20 mixes in. Word 21 has remainder 1
  // modulo 20, so its case adds one times 0x11111111.
  const std::uint32_t mod20_base = 0xA5A5A5A5u ^ 0x56789ABCu;
  // Offsets are bytes, four per word: word 5 gives 20. For walk1 and walk0 the step is the bit
  // number, so step 3 expects 1 << 3 = 8. A march_full tile takes six steps, so step 9 is step 3,
  // the checker, of the second tile.
  const std::vector<FaultCase> cases = {
      {{"solid0", 0, 5, 1u}, 20, 0u, "1 palavra(s) divergente(s)"},
      {{"solid1", 0, 7, 0x10u}, 28, 0xFFFFFFFFu, "1 palavra(s) divergente(s)"},
      {{"checker", 0, 4, 0xFFFFFFFFu}, 16, 0xAAAAAAAAu, "célula par divergente"},
      {{"checker", 0, 9, 1u}, 36, 0x55555555u, "célula ímpar divergente"},
      {{"invcheck", 0, 3, 2u}, 12, 0xAAAAAAAAu, "célula ímpar divergente"},
      {{"walk1", 3, 100, 1u}, 400, 8u, "fase bit 3; 1 palavra(s) divergente(s)"},
      {{"walk0", 31, 0, 4u}, 0, 0x7FFFFFFFu, "fase bit 31; 1 palavra(s) divergente(s)"},
      {{"address", 0, 262149, 0xFFu},
       262149 * 4,
       address_word(262149),
       "1 palavra(s) divergente(s)"},
      {{"stuck", 0, kWords - 1, 1u},
       (kWords - 1) * 4,
       ~address_word(kWords - 1),
       "1 palavra(s) divergente(s)"},
      {{"random", 0, 10, 1u}, 40, 0u, "1 palavra(s) divergente(s)", true},
      {{"mod20", 0, 21, 0x100u}, 84, mod20_base ^ 0x11111111u, "1 palavra(s) divergente(s)"},
      {{"stride", 0, 1024, 1u},
       4096,
       (1024u * 0x9E3779B1u) ^ (512u * 0x9E3779B9u) ^ 0x0BD794D6u,
       "stride=512 palavras; célula âncora divergiu"},
      {{"stride", 2, 4097, 1u}, 4097 * 4, 0x5A5A5A5Au, "stride=4096; vítima vizinha corrompida"},
      {{"block_move", 1, 2 * q + 3, 1u},
       (2 * q + 3) * 4,
       address_word(3),
       "relocação bloco baixo→alto divergiu; 1 palavra(s) divergente(s)"},
      // The source quarter changed before its move: the copy no longer holds the intended words.
      {{"block_move", 0, 3, 1u},
       (2 * q + 3) * 4,
       address_word(3),
       "relocação bloco baixo→alto divergiu; 1 palavra(s) divergente(s)"},
      {{"xor_compare", 0, 50, 0x8000u},
       200,
       0u,
       "round-trip XOR divergiu; 1 palavra(s) divergente(s)",
       true},
      {{"march", 0, 9, 1u}, 36, 0u, "1 palavra(s) divergente(s)"},
      {{"march", 1, 11, 1u}, 44, 0xFFFFFFFFu, "falha após w1"},
      {{"march", 5, 262146, 1u}, 262146 * 4, 0u, "falha após w0 final"},
      {{"march_full", 0, 1, 1u}, 4, 0u, "↑ w0/r0"},
      {{"march_full", 1, 1, 1u}, 4, 0xFFFFFFFFu, "↑ w1/r1"},
      {{"march_full", 2, 1, 1u}, 4, 0u, "↓ w0 após ones"},
      {{"march_full", 3, 2, 1u}, 8, 0xAAAAAAAAu, "checker; célula par divergente"},
      {{"march_full", 4, 5, 1u}, 20, 0xAAAAAAAAu, "invcheck; célula ímpar divergente"},
      {{"march_full", 5, 1, 1u}, 4, 0u, "w0 final"},
      // The checker of the second tile: its word's offset counts from the buffer's start.
      {{"march_full", 9, 131078, 1u}, 131078 * 4, 0xAAAAAAAAu, "checker; célula par divergente"},
      {{"mirror", 1, h + 7, 1u},
       (h + 7) * 4,
       address_word(7),
       "cópia metade→metade divergiu; 1 palavra(s) divergente(s)"},
      {{"bitfade", 0, 0, 0x80u}, 0, 0xA5A5A5A5u, "hold 0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flip.pattern) + " step " + std::to_string(c.flip.step));
    std::vector<std::uint32_t> buf(kWords);
    std::vector<Flip> flips = {c.flip};
    const RamFaultSeam seam = flipping(flips);
    // The options are, in order, seed, stop test, bitfade hold in seconds and seam. A hold of 0.0
    // keeps the bitfade case from waiting.
    const auto f = run_pattern(buf, c.flip.pattern, {seed, nullptr, 0.0, &seam});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pattern, c.flip.pattern);
    EXPECT_EQ(f->offset_bytes, c.offset);
    // A single XOR did the damage, so got and expected differ by exactly the mask. This also holds
    // for random and xor_compare, whose expected word is not known beforehand.
    EXPECT_EQ(f->got ^ f->expected, c.flip.xor_mask);
    if (!c.check_xor_only) {
      EXPECT_EQ(f->expected, c.expected);
    }
    // The pattern must return at the fault without rewriting the word, so that the reported value
    // can still be found in the buffer at the reported offset.
    EXPECT_EQ(f->got, buf[c.offset / 4]);
    EXPECT_EQ(f->detail, c.detail);
    // Without the flip the same pattern passes.
    EXPECT_EQ(run_pattern(buf, c.flip.pattern, {seed, nullptr, 0.0}), std::nullopt);
  }
}

TEST(RamPatterns, CountsEveryDifferingWordAndReportsTheLowest) {
  std::vector<std::uint32_t> buf(kWords);
  // The flips are listed out of order, and one hits the last word, so neither list order nor a
  // skipped tail can give the right answer by chance.
  std::vector<Flip> flips = {
      {"solid1", 0, 90000, 1u}, {"solid1", 0, 12, 2u}, {"solid1", 0, kWords - 1, 4u}};
  const RamFaultSeam seam = flipping(flips);
  const auto f = run_pattern(buf, "solid1", {1, nullptr, 0.0, &seam});
  ASSERT_TRUE(f);
  // The lowest damaged word is 12, hence byte 48. Its mask 2 turns 0xFFFFFFFF into 0xFFFFFFFD.
  EXPECT_EQ(f->offset_bytes, 48u);
  EXPECT_EQ(f->got, 0xFFFFFFFDu);
  EXPECT_EQ(f->detail, "3 palavra(s) divergente(s)");

  // Checker reports a bad even word even when an odd one comes first.
  flips = {{"checker", 0, 1, 1u}, {"checker", 0, 10, 1u}};
  const RamFaultSeam seam2 = flipping(flips);
  const auto c = run_pattern(buf, "checker", {1, nullptr, 0.0, &seam2});
  ASSERT_TRUE(c);
  // Words 1 and 10 are both bad, but the even one is reported: 10 * 4 = 40.
  EXPECT_EQ(c->offset_bytes, 40u);
  EXPECT_EQ(c->detail, "célula par divergente");

  // A generated pattern judges chunk by chunk: the first bad chunk's words are counted.
  flips = {{"address", 0, 300000, 1u},
           {"address", 0, 262150, 1u},
           {"address", 0, 262151, 1u},
           {"address", 0, 5, 1u}};
  const RamFaultSeam seam3 = flipping(flips);
  const auto a = run_pattern(buf, "address", {1, nullptr, 0.0, &seam3});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->offset_bytes, 20u);
  // Four words are damaged, yet the count is 1: word 5 is the only one in the first chunk, and the
  // check ends there without reaching 262150, 262151 or 300000.
  EXPECT_EQ(a->detail, "1 palavra(s) divergente(s)");
}

TEST(RamPatterns, CleanRunsLeaveTheWordsTheyDefine) {
  std::vector<std::uint32_t> buf(kWords);
  // The low half of this seed is just 3, which keeps the mod20 formula below readable, while the
  // high bits show that they have no influence on it.
  const std::uint64_t seed = 0xFFFF'0000'0000'0003ull;
  ASSERT_EQ(run_pattern(buf, "address", {.seed = seed}), std::nullopt);
  EXPECT_EQ(buf, detail::expected_address(kWords));
  ASSERT_EQ(run_pattern(buf, "stuck", {.seed = seed}), std::nullopt);
  for (std::size_t i : {std::size_t{0}, std::size_t{7}, std::size_t{262143}, kWords - 1}) {
    EXPECT_EQ(buf[i], ~address_word(i)) << i;
  }
  ASSERT_EQ(run_pattern(buf, "mod20", {seed}), std::nullopt);
  for (std::size_t i = 0; i < kWords; ++i) {
    // The product is taken in std::size_t and then cut to 32 bits. From remainder 16 on it no
    // longer fits: 19 * 0x11111111 is 0x144444443 and becomes 0x44444443.
    ASSERT_EQ(buf[i], 0xA5A5A5A5u ^ 3u ^ static_cast<std::uint32_t>((i % 20) * 0x11111111u)) << i;
  }
  ASSERT_EQ(run_pattern(buf, "invcheck", {.seed = seed}), std::nullopt);
  EXPECT_EQ(buf[0], 0x55555555u);
  EXPECT_EQ(buf[kWords - 1], 0x55555555u);  // an even index
  EXPECT_EQ(buf[kWords - 2], 0xAAAAAAAAu);
  ASSERT_EQ(run_pattern(buf, "march_full", {.seed = seed}), std::nullopt);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint32_t w) { return w == 0; }));
  ASSERT_EQ(run_pattern(buf, "mirror", {.seed = seed}), std::nullopt);
  // Each half has 150001 words, so the odd last word, index 300002, has no partner and is left out
  // of the comparison.
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kWords / 2, buf.begin() + kWords / 2));
  EXPECT_EQ(buf[kWords / 2], address_word(0));
}

TEST(RamPatterns, TheAddressFunctionWrapsAtThirtyTwoBits) {
  EXPECT_EQ(address_word(0), 0xA5A5A5A5u);
  EXPECT_EQ(address_word(1), 0x9E3779B1u ^ 0x80u ^ 0xA5A5A5A5u);
  // The index is reduced to 32 bits before use, so the words repeat after 2^32 of them, which is
  // 16 GiB of buffer.
  EXPECT_EQ(address_word((1ull << 32) + 5), address_word(5));
  // The slice begins two words before the wrap and ends two words after it, so the start index
  // must be carried in 64 bits while each word still uses the reduced index.
  EXPECT_EQ(detail::expected_address_slice((1ull << 32) - 2, 4),
            (std::vector<std::uint32_t>{address_word(0xFFFFFFFEu), address_word(0xFFFFFFFFu),
                                        address_word(0), address_word(1)}));
}

TEST(RamPatterns, RandomWordsDependOnlyOnTheLowThirtyTwoBitsOfTheSeed) {
  // EXPECT is used here because a gtest ASSERT returns void and would not compile in a lambda that
  // returns the buffer.
  auto words = [](std::uint64_t seed, std::string_view key) {
    std::vector<std::uint32_t> buf(kWords);
    EXPECT_EQ(run_pattern(buf, key, {.seed = seed}), std::nullopt);
    return buf;
  };
  for (std::string_view key : {"random", "xor_compare"}) {
    const auto a = words(0x0000'0001'DEAD'BEEFull, key);
    EXPECT_EQ(a, words(0x0000'0001'DEAD'BEEFull, key)) << key;
    // This seed differs from the first in its high half alone and must give the same words. The
    // next one differs in its lowest bit, F against E, and must not.
    EXPECT_EQ(a, words(0x7777'0000'DEAD'BEEFull, key)) << key;
    EXPECT_NE(a, words(0x0000'0001'DEAD'BEEEull, key)) << key;
    // Uniform words: about half of all bits set, and hardly any repeats next to each other.
    std::uint64_t ones = 0, repeats = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ones += static_cast<std::uint64_t>(__builtin_popcount(a[i]));
      if (i && a[i] == a[i - 1]) ++repeats;
    }
    // About 9.6 million bits are counted, so chance moves the share by only some 0.00016. The
    // tolerance of 0.01 is far wider and catches gross bias, not subtle defects.
    EXPECT_NEAR(static_cast<double>(ones) / (32.0 * a.size()), 0.5, 0.01) << key;
    // Two equal neighbours have a chance of one in 2^32 per pair, far below one expected in 300002
    // pairs. The seed is fixed, so the outcome does not vary between runs.
    EXPECT_EQ(repeats, 0u) << key;
  }
}

// A skipped pattern returns the same empty result as a passed one. The filler value 7 and the list
// of steps tell them apart. Each pair of sizes lies on either side of a minimum: 8192, 4096 and
// 1024 words.
TEST(RamPatterns, SmallBuffersSkipThePatternsThatNeedRoom) {
  struct Case {
    std::string_view pattern;
    std::size_t words;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{"stride", 8191, false},
                                         {"stride", 8192, true},
                                         {"block_move", 4095, false},
                                         {"block_move", 4096, true},
                                         {"mirror", 1023, false},
                                         {"mirror", 1024, true}}) {
    std::vector<std::uint32_t> buf(c.words, 7u);
    std::vector<std::string> steps;
    std::vector<Flip> none;
    const RamFaultSeam seam = flipping(none, &steps);
    EXPECT_EQ(run_pattern(buf, c.pattern, {1, nullptr, 0.0, &seam}), std::nullopt);
    const bool untouched = std::all_of(buf.begin(), buf.end(), [](auto w) { return w == 7u; });
    EXPECT_EQ(untouched, !c.runs) << c.pattern << " " << c.words;
    EXPECT_EQ(steps.empty(), !c.runs) << c.pattern << " " << c.words;
  }
}

// The source word is changed before the copy, so both halves carry the same damaged word and
// agree. Unlike block_move, mirror compares the halves with each other and not with freshly
// generated words.
TEST(RamPatterns, MirrorJudgesTheCopyNotTheSource) {
  std::vector<std::uint32_t> buf(4096);
  std::vector<Flip> flips = {{"mirror", 0, 7, 0xFFu}};
  const RamFaultSeam seam = flipping(flips);
  EXPECT_EQ(run_pattern(buf, "mirror", {1, nullptr, 0.0, &seam}), std::nullopt);
  // Half of 4096 is 2048, so word 7 is copied to word 2055, damage included.
  EXPECT_EQ(buf[2048 + 7], address_word(7) ^ 0xFFu);
}

TEST(RamPatterns, KeysAreTrimmedAndLowerCasedAndUnknownKeysFailAtOnce) {
  std::vector<std::uint32_t> buf(2048, 3u);
  EXPECT_EQ(run_pattern(buf, " Solid1 "), std::nullopt);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](auto w) { return w == 0xFFFFFFFFu; }));

  std::fill(buf.begin(), buf.end(), 3u);
  // The stop test is already true, yet the fault is returned: the key is looked up before the stop
  // is asked.
  const auto f = run_pattern(buf, " NoPe ", {1, [] { return true; }});
  ASSERT_TRUE(f);
  // The pattern field has the trimmed lower-case key, while the text quotes the key as given. The
  // two spaces after the colon are one from the message and one from the key.
  EXPECT_EQ(*f, (RamFault{"nope", 0, 0, 0, "padrão desconhecido:  NoPe "}));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](auto w) { return w == 3u; }));
}

TEST(RamPatterns, AStopEndsEveryPatternWithoutAFault) {
  // The stop must work in march_full too, which is added to the default cycle here. Buffers of
  // 20000 words exceed the 8192 that stride needs, so no pattern passes merely by being skipped
  // for size.
  std::vector<std::string_view> keys(DEFAULT_PATTERN_CYCLE.begin(), DEFAULT_PATTERN_CYCLE.end());
  keys.push_back("march_full");
  for (std::string_view key : keys) {
    // Set before the start: nothing is written.
    std::vector<std::uint32_t> buf(20000, 9u);
    EXPECT_EQ(run_pattern(buf, key, {1, [] { return true; }}), std::nullopt) << key;
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](auto w) { return w == 9u; })) << key;

    // Set after the first write step, which also spoils a word: no verify judges it.
    bool stop = false;
    std::vector<Flip> none;
    RamFaultSeam seam;
    // The stop is raised from inside the seam, between the write and its verify. If the pattern
    // went on to verify without asking for the stop, the spoiled word 1 would come back as a
    // fault.
    seam.after_write = [&](std::string_view, int, std::span<std::uint32_t> b) {
      b[1] ^= 1u;
      stop = true;
    };
    // The long hold of 30 seconds is there for bitfade, which has to notice the stop instead of
    // waiting it out.
    EXPECT_EQ(run_pattern(buf, key, {1, [&] { return stop; }, 30.0, &seam}), std::nullopt) << key;
  }
}

TEST(RamFaultRecord, DictionaryKeysValuesAndTexts) {
  const RamFault f{"checker", 16, 0xAAAAAAAAu, 0x55555555u, "célula par divergente"};
  // The comparison is on the dumped text, so the order of the keys counts as well as their values.
  // The decimal 2863311530 does not fit a signed 32-bit integer and must stay positive.
  EXPECT_EQ(common::dump(to_json(f.to_record())),
            R"J({"pattern": "checker", "offset_bytes": 16, "offset_mb": 0.0, )J"
            R"J("address": "0x00000010", "offset_readable": "16 B · 0.000 MB · addr 0x00000010", )J"
            R"J("expected": "0xAAAAAAAA", "got": "0x55555555", "expected_dec": 2863311530, )J"
            R"J("got_dec": 1431655765, "xor": "0xFFFFFFFF", "detail": "célula par divergente"})J");

  // This offset lies beyond 4 GiB, so the address grows to nine digits instead of being cut to the
  // usual eight. 4886718336 / 1048576 rounds to 4660.338.
  const RamFault big{"random", 0x1'2345'6780ull, 0x0000000Fu, 0x00000A0Fu, ""};
  const auto d = to_json(big.to_record());
  EXPECT_EQ(d["address"], "0x123456780");
  EXPECT_EQ(d["offset_mb"], 4660.338);
  EXPECT_EQ(d["offset_readable"], "4886718336 B · 4660.338 MB · addr 0x123456780");
  EXPECT_EQ(d["expected"], "0x0000000F");
  EXPECT_EQ(d["xor"], "0x00000A00");
}

TEST(RamFaultSearch, CountsTheWholeRangeAndAddsTheBaseOffset) {
  // Words 2, 4 and 9 differ from 5, so the count is 3 and the first is at byte 8. With a base of
  // 400 the reported offset is 408.
  const std::vector<std::uint32_t> words = {5, 5, 6, 5, 7, 5, 5, 5, 5, 9};
  EXPECT_EQ(detail::uniform_fault(words, 5u, "solid0", {}, 400),
            (RamFault{"solid0", 408, 5u, 6u, "3 palavra(s) divergente(s)"}));
  // A text passed in replaces the counted message, and the base offset is zero when left out.
  EXPECT_EQ(detail::uniform_fault(words, 5u, "x", "dito"), (RamFault{"x", 8, 5u, 6u, "dito"}));
  EXPECT_EQ(detail::uniform_fault(std::vector<std::uint32_t>(9, 5u), 5u, "x"), std::nullopt);
  const std::vector<std::uint32_t> want(10, 5u);
  EXPECT_EQ(detail::mismatch(words, want, "mirror", 1000),
            (RamFault{"mirror", 1008, 5u, 6u, "3 palavra(s) divergente(s)"}));
  EXPECT_EQ(detail::mismatch(want, want, "mirror"), std::nullopt);
}

TEST(RamTables, ProfilesCyclesAndLabels) {
  const auto quick = ram_profile_config("quick");
  EXPECT_EQ(quick.label, "Rápido");
  EXPECT_EQ(quick.ram_pct, 70);
  EXPECT_EQ(quick.max_passes, 1);
  EXPECT_EQ(quick.patterns,
            (std::vector<std::string>{"solid0", "solid1", "checker", "address", "random"}));
  EXPECT_FALSE(quick.pin_pages);
  const auto hunt = ram_profile_config("hunt");
  EXPECT_EQ(hunt.label, "Caça");
  EXPECT_EQ(hunt.bitfade_s, 120.0);
  // No pass limit: such a run goes on until it is stopped.
  EXPECT_EQ(hunt.max_passes, std::nullopt);
  EXPECT_TRUE(hunt.continue_on_error);
  EXPECT_EQ(hunt.duration_min, 30);
  // An ASSERT, because the next line indexes element 13 and must not run on a shorter list.
  ASSERT_EQ(hunt.patterns.size(), 16u);
  EXPECT_EQ(hunt.patterns[13], "march_full");
  // Profile keys must match exactly. Unlike pattern keys they are neither trimmed nor lower-cased,
  // and whatever is not recognised falls back to the complete profile.
  for (std::string_view other : {"Quick", " hunt", "", "caça", "completo"}) {
    const auto p = ram_profile_config(other);
    EXPECT_EQ(p.key, "complete") << other;
    EXPECT_EQ(p.ram_pct, 88);
    EXPECT_EQ(p.bitfade_s, 60.0);
    EXPECT_EQ(p.max_passes, 2);
    EXPECT_TRUE(p.imc_stress);
    EXPECT_EQ(p.patterns[13], "march");
  }
  EXPECT_EQ(pattern_label("mod20"), "Módulo-20");
  EXPECT_EQ(pattern_label("imc_stress"), "IMC / bandwidth");
  EXPECT_EQ(pattern_label("Solid1"), "Solid1");
  // An unknown key is returned as its own label, so a label equal to its key means that the table
  // lacks an entry for a pattern in the cycle.
  for (auto key : HUNT_PATTERN_CYCLE) EXPECT_NE(pattern_label(key), key);
  for (auto key : DEFAULT_PATTERN_CYCLE) EXPECT_NE(pattern_label(key), key);
}

}  // namespace
}  // namespace orvo::engines
