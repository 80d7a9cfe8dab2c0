#include <gtest/gtest.h>

#include <cmath>

#include "analysis.hpp"
#include "synth.hpp"

namespace sa = selvaro::analysis;

namespace {
std::array<float, 12> unitChroma(std::initializer_list<int> classes) {
  std::array<float, 12> v{};
  for (int p : classes) v[p] = static_cast<float>(1.0 / std::sqrt(classes.size()));
  return v;
}
constexpr int kMajor = 0, kMinor = 12, kSeventh = 24;
}  // namespace

TEST(Chords, TemplatesInOrderAndNormalised) {
  const auto& t = sa::templates();
  EXPECT_EQ(t[kMajor + 0].quality, std::string(""));
  EXPECT_EQ(t[kMinor + 9].quality, std::string("m"));
  EXPECT_EQ(t[kSeventh + 7].root, 7);
  EXPECT_NEAR(t[0].v[0], 0.6284, 1e-4);
  EXPECT_NEAR(t[0].v[4], 0.5655, 1e-4);
  EXPECT_NEAR(t[0].v[7], 0.5341, 1e-4);
  EXPECT_DOUBLE_EQ(t[kSeventh].prior, 0.97);
}

TEST(Chords, EmissionScores) {
  struct Case {
    std::initializer_list<int> classes;
    int state;
    double score;
  };
  const Case cases[] = {
      {{0, 4, 7}, kMajor, 0.9977},      {{0, 4, 7}, kSeventh, 0.8787},
      {{0, 4, 7, 10}, kSeventh, 0.962}, {{0, 4, 7, 10}, kMajor, 0.864},
      {{}, sa::kNoChord, 0.55},
  };
  for (const auto& c : cases) {
    const auto v = unitChroma(c.classes);
    EXPECT_NEAR(sa::emission(v.data(), c.state), c.score, 5e-4) << c.state;
  }
}

TEST(Chords, BlipSmoothing) {
  const int C = 0, G = 7, N = sa::kNoChord;
  const std::pair<std::vector<int>, std::vector<int>> cases[] = {
      {{C, G, C, G, C}, {C, C, C, C, C}},
      {{C, N, C}, {C, N, C}},
      {{N, C, N}, {N, N, N}},
      {{C, G}, {C, G}},
      {{}, {}},
  };
  for (auto [in, out] : cases) {
    sa::smoothBlips(in);
    EXPECT_EQ(in, out);
  }
}

TEST(Chords, DecoderFavoursStayingAndFallsBackToNoChord) {
  std::vector<float> chroma;
  auto add = [&](std::initializer_list<int> classes) {
    const auto v = unitChroma(classes);
    chroma.insert(chroma.end(), v.begin(), v.end());
  };
  // Silence decodes as no chord throughout.
  for (int i = 0; i < 300; ++i) add({});
  sa::ChordDecoder d;
  d.start(chroma, 300);
  d.stepTo(256);  // stepping in pieces must not change the path
  for (int s : d.finish()) ASSERT_EQ(s, sa::kNoChord);

  chroma.clear();
  for (int i = 0; i < 4; ++i) add({0, 4, 7});
  add({2, 7, 11});  // a clear G outweighs two change penalties; smoothing removes it later
  for (int i = 0; i < 4; ++i) add({0, 4, 7});
  for (int i = 0; i < 4; ++i) add({9, 0, 4});
  d.start(chroma, 13);
  const auto states = d.finish();
  EXPECT_EQ(states, (std::vector<int>{0, 0, 0, 0, 7, 0, 0, 0, 0, kMinor + 9, kMinor + 9, kMinor + 9,
                                      kMinor + 9}));
}

TEST(Chords, BeatChromaNormalisesAndLeavesEmptyAndFlatSegmentsZero) {
  // Two frames per beat; the last beat sits on the frame count and has no frames.
  std::vector<float> frames(8 * 12, 0.0f);
  frames[0 * 12 + 0] = 3;
  frames[1 * 12 + 0] = 1;
  frames[1 * 12 + 7] = 2;
  for (int p = 0; p < 12; ++p) {
    frames[2 * 12 + p] = frames[3 * 12 + p] = 1;  // flat: no class stands out
    frames[4 * 12 + p] = frames[5 * 12 + p] = 1;
    frames[6 * 12 + p] = frames[7 * 12 + p] = 1;
  }
  frames[4 * 12 + 9] = 1.35f;  // A at 1.175 times the mean: still the broadband floor
  frames[6 * 12 + 9] = 1.6f;   // A at 1.27 times the mean: a pitch that stands out
  const auto v = sa::beatChroma(frames, 8, {0, 2, 4, 6, 8});
  const double mu = 6.0 / 12, a = 4 - 0.6 * mu, b = 2 - 0.6 * mu, n = std::sqrt(a * a + b * b);
  EXPECT_NEAR(v[0], a / n, 1e-6);
  EXPECT_NEAR(v[7], b / n, 1e-6);
  for (int beat : {1, 2, 4})
    for (int p = 0; p < 12; ++p) EXPECT_EQ(v[beat * 12 + p], 0.0f) << beat;
  const double flat = 2 - 0.6 * 24.6 / 12, top = 2.6 - 0.6 * 24.6 / 12;
  EXPECT_NEAR(v[36 + 9], top / std::sqrt(top * top + 11 * flat * flat), 1e-6);
  EXPECT_NEAR(v[36 + 0], flat / std::sqrt(top * top + 11 * flat * flat), 1e-6);
}

TEST(Key, ChordCounting) {
  auto count = [](std::vector<std::string> chords) { return sa::chordCounts(chords); };
  auto c = count({"G", "G", "N.C.", "G", "Em"});
  EXPECT_EQ(c[2 * 7], 2);      // G major: the run, then again after the no-chord
  EXPECT_EQ(c[2 * 4 + 1], 1);  // E minor
  c = count({"Cmaj7", "Am7", "Dmin", "F#m7b5", "Bb", "Cb", "B#m", "", "x", "Hm"});
  EXPECT_EQ(c[2 * 0], 1);
  EXPECT_EQ(c[2 * 9 + 1], 1);
  EXPECT_EQ(c[2 * 2 + 1], 1);
  EXPECT_EQ(c[2 * 6 + 1], 1);
  EXPECT_EQ(c[2 * 10], 1);
  EXPECT_EQ(c[2 * 11], 1);
  EXPECT_EQ(c[2 * 0 + 1], 1);
  int total = 0;
  for (int x : c) total += x;
  EXPECT_EQ(total, 7);
}

TEST(Key, ProfilesNamesAndSpelling) {
  const double major[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
  const double minor[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
  const char* majorNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
  const char* minorNames[12] = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};
  for (int t = 0; t < 12; ++t) {
    std::array<double, 12> a{}, b{};
    for (int j = 0; j < 12; ++j) a[(j + t) % 12] = major[j], b[(j + t) % 12] = minor[j];
    EXPECT_EQ(sa::detectKey(a, nullptr).name, majorNames[t]);
    EXPECT_EQ(sa::detectKey(b, nullptr).name, minorNames[t]);
  }
  const std::array<double, 12> silence{};
  const std::vector<std::string> none = {"N.C.", "N.C."};
  EXPECT_EQ(sa::detectKey(silence, nullptr).name, "C");
  EXPECT_EQ(sa::detectKey(silence, &none).name, "C");
  // With no chroma to go on, the chords decide.
  const std::vector<std::string> chords = {"G", "G", "N.C.", "G", "Em"};
  EXPECT_EQ(sa::detectKey(silence, &chords).name, "G");
}

TEST(Key, LabelsAreRespelledWhenTheChordsMoveTheKeyToAFlatOne) {
  // A song chroma whose best key alone is A minor (spelled with sharps), while the decoded
  // chords are those of Bb major: the chords move the key to Bb, and every label follows.
  const std::array<double, 12> chroma = {5.6, 0.2, 4.5, 5.9, 5.2, 4.0,
                                         1.1, 0.5, 3.6, 4.5, 3.7, 0.2};
  const auto first = sa::detectKey(chroma, nullptr);
  ASSERT_EQ(first.name, "Am");
  ASSERT_FALSE(first.preferFlat);
  const int Bb = 10, Gm = 12 + 7, Eb = 3;
  const auto labels = sa::labelChords({Bb, Bb, Eb, sa::kNoChord, Gm, Bb}, chroma);
  EXPECT_EQ(labels.key.name, "Bb");
  EXPECT_TRUE(labels.preferFlat);
  EXPECT_EQ(labels.chords, (std::vector<std::string>{"Bb", "Bb", "Eb", "N.C.", "Gm", "Bb"}));
}

namespace {
// Notes with six partials falling off slowly, as a bright piano's or a steel guitar's do.
void addBrightNotes(std::vector<float>& out, std::size_t from, std::size_t count,
                    std::initializer_list<int> notes, double rate, double level) {
  for (int note : notes)
    for (int h = 1; h <= 6; ++h)
      sa::testing::addSine(out, from, count, sa::testing::midiHz(note) * h, rate,
                           level / std::sqrt(h));
}
}  // namespace

TEST(Chords, BrightChordsAreNamedByTheirNotesAndTheirFadingTailIsNoChord) {
  constexpr double kRate = 44100;
  struct Case {
    const char* name;
    std::initializer_list<int> notes;
    const char* chord;
  };
  // The partials a twelfth above an A chord's third and fifth are G# and B: with its third in
  // the bass, A reads as C# minor unless they are told from notes. Two octaves and a major
  // third above Bb lies D, which with the seventh Ab reads Bbm7 as Bb7.
  const Case cases[] = {
      {"A/C#", {49, 57, 61, 64}, "A"},
      {"Bbm7", {34, 46, 53, 58, 61, 68}, "Bbm"},
      {"Cm", {36, 48, 55, 60, 63, 67}, "Cm"},
      {"G", {43, 55, 59, 62, 67}, "G"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 10 s of the chord over a click, then 6 s of its release tail 60 dB down.
    std::vector<float> samples = sa::testing::synthesize({{{}, 10}}, kRate, 100, 0.3);
    const auto body = samples.size();
    samples.resize(static_cast<std::size_t>(16 * kRate), 0.0f);
    addBrightNotes(samples, 0, body, c.notes, kRate, 0.05);
    addBrightNotes(samples, body, samples.size() - body, c.notes, kRate, 0.05 / 1000);
    sa::Result r;
    ASSERT_TRUE(sa::analyze(samples.data(), samples.size(), kRate, r));
    ASSERT_GT(r.beats.back(), 14.0);
    for (std::size_t i = 0; i < r.beats.size(); ++i) {
      if (r.beats[i] > 0.5 && r.beats[i] < 9.5) {
        EXPECT_EQ(r.chords[i], c.chord) << r.beats[i];
      }
      if (r.beats[i] > 10.8) {
        EXPECT_EQ(r.chords[i], "N.C.") << r.beats[i];
      }
    }
  }
}
