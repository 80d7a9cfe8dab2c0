// The extended vocabulary (thirteen qualities, slash basses), the key between a major key and
// its relative minor, the meter, the no-music flag and the ranked alternatives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "synth.hpp"

namespace sa = selvaro::analysis;
using sa::testing::addSine;
using sa::testing::midiHz;

namespace {

constexpr double kRate = 22050;
constexpr double kBpm = 100;

struct Quality {
  const char* suffix;
  std::vector<int> intervals;
  int slashTone;  // the index of the chord tone put in the bass for the slash case
};
const std::vector<Quality> kQualities = {
    {"", {0, 4, 7}, 1},         {"m", {0, 3, 7}, 1},         {"7", {0, 4, 7, 10}, 1},
    {"m7", {0, 3, 7, 10}, 1},   {"maj7", {0, 4, 7, 11}, 1},  {"6", {0, 4, 7, 9}, 1},
    {"m6", {0, 3, 7, 9}, 1},    {"sus2", {0, 2, 7}, 2},      {"sus4", {0, 5, 7}, 2},
    {"dim", {0, 3, 6}, 1},      {"aug", {0, 4, 8}, 1},       {"m7b5", {0, 3, 6, 10}, 1},
    {"add9", {0, 2, 4, 7}, 2},
};
const char* const kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

struct Chord {
  int root;
  std::vector<int> intervals;
  int bass;  // pitch class of the bass note
};

// Notes with eight harmonics falling off as 1/h (the seventh among them, as strings and piano
// have it). Pad: every note held through the chord. Piano: struck on every beat, decaying.
void addChord(std::vector<float>& out, std::size_t from, std::size_t length, const Chord& c,
              bool piano) {
  std::vector<int> notes;
  notes.push_back(36 + c.bass);  // 65 to 123 Hz
  for (int iv : c.intervals) notes.push_back(60 + c.root + iv);
  const auto beat = static_cast<std::size_t>(60.0 / kBpm * kRate);
  for (std::size_t at = from; at < from + length; at += piano ? beat : length) {
    const std::size_t span = std::min(piano ? beat : length, from + length - at);
    std::vector<float> note(span, 0.0f);
    for (int n : notes)
      for (int h = 1; h <= 8; ++h)
        addSine(note, 0, span, midiHz(n) * h, kRate, (n < 48 ? 0.12 : 0.06) / h);
    const double decay = piano ? std::exp(-2.5 / kRate) : 1.0;
    double env = 1.0;
    for (std::size_t i = 0; i < span && at + i < out.size(); ++i, env *= decay)
      out[at + i] += static_cast<float>(env * note[i]);
  }
}

// Chords of `beats` beats each over a soft click on every beat (louder on every `accent`th).
std::vector<float> song(const std::vector<Chord>& chords, int beats, bool piano, int accent = 0) {
  const double seconds = chords.size() * beats * 60.0 / kBpm;
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate), 0.0f);
  const auto length = static_cast<std::size_t>(beats * 60.0 / kBpm * kRate);
  for (std::size_t i = 0; i < chords.size(); ++i) addChord(out, i * length, length, chords[i], piano);
  const auto beat = static_cast<std::size_t>(60.0 / kBpm * kRate);
  for (std::size_t at = 0, n = 0; at < out.size(); at += beat, ++n) {
    const double level = accent > 0 && n % accent == 0 ? 0.5 : 0.2;
    for (std::size_t i = 0; i < 200 && at + i < out.size(); ++i)
      out[at + i] += static_cast<float>(level * (1.0 - i / 200.0) *
                                        std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate));
  }
  return out;
}

sa::Result analyse(const std::vector<float>& samples,
                   sa::Vocabulary vocabulary = sa::Vocabulary::Extended) {
  sa::Result r;
  EXPECT_TRUE(sa::analyze(samples.data(), samples.size(), kRate, r, {}, vocabulary));
  return r;
}

// The label most beats of the middle of a recording carry.
std::string heldLabel(const sa::Result& r) {
  std::map<std::string, int> count;
  const std::size_t n = r.chords.size();
  for (std::size_t i = n / 4; i < n - n / 4; ++i) ++count[r.chords[i]];
  std::string best;
  int most = 0;
  for (const auto& [label, c] : count)
    if (c > most) most = c, best = label;
  return best;
}

// The pitch classes a label names, its bass first: what a keyboard player would press.
std::pair<std::set<int>, int> notesOf(const std::string& label) {
  static const std::map<std::string, int> roots = {
      {"C", 0},  {"C#", 1}, {"Db", 1},  {"D", 2},  {"D#", 3}, {"Eb", 3},  {"E", 4},
      {"F", 5},  {"F#", 6}, {"Gb", 6},  {"G", 7},  {"G#", 8}, {"Ab", 8},  {"A", 9},
      {"A#", 10}, {"Bb", 10}, {"B", 11}};
  const std::size_t slash = label.find('/');
  const std::string chord = label.substr(0, slash);
  const std::size_t rootLength = chord.size() > 1 && (chord[1] == '#' || chord[1] == 'b') ? 2 : 1;
  const int root = roots.at(chord.substr(0, rootLength));
  const std::string suffix = chord.substr(rootLength);
  std::set<int> notes;
  for (const auto& q : kQualities)
    if (suffix == q.suffix)
      for (int iv : q.intervals) notes.insert((root + iv) % 12);
  const int bass = slash == std::string::npos ? root : roots.at(label.substr(slash + 1));
  return {notes, bass};
}

}  // namespace

TEST(Extended, VocabularyNames) {
  sa::Vocabulary v = sa::Vocabulary::Extended;
  EXPECT_TRUE(sa::parseVocabulary("standard", v));
  EXPECT_EQ(v, sa::Vocabulary::Standard);
  EXPECT_TRUE(sa::parseVocabulary("extended", v));
  EXPECT_EQ(v, sa::Vocabulary::Extended);
  for (const char* bad : {"", "Extended", "jazz", "standard "})
    EXPECT_FALSE(sa::parseVocabulary(bad, v)) << bad;
  // The first three qualities are the standard templates, weight for weight.
  for (int i = 0; i < 36; ++i) {
    EXPECT_EQ(sa::extendedTemplates()[i].v, sa::templates()[i].v);
    EXPECT_EQ(sa::extendedTemplates()[i].prior, sa::templates()[i].prior);
  }
}

// Every quality over several roots, in root position and over a chord tone in the bass, held as
// a pad and struck as a piano. In root position the label must be exact (a triad never gains a
// seventh); over another bass, chords that share every note and the bass (Csus2/G and Gsus4, the
// augmented triads) are the same chord to the player. A four-note chord over its third may lose
// its root to the triad the bass's own harmonics reinforce (Cm7/Eb read as Eb): it must still
// name no note that is not played, over the right bass.
TEST(Extended, EveryQualityWithAndWithoutASlashBass) {
  for (bool piano : {false, true})
    for (int root : {0, 3, 7, 9})
      for (const auto& q : kQualities)
        for (bool slash : {false, true}) {
          const int bass = slash ? (root + q.intervals[q.slashTone]) % 12 : root;
          const std::string want =
              std::string(kNames[root]) + q.suffix + (slash ? std::string("/") + kNames[bass] : "");
          SCOPED_TRACE(want + (piano ? " piano" : " pad"));
          const auto r = analyse(song({{root, q.intervals, bass}}, 24, piano));
          const std::string got = heldLabel(r);
          if (!slash) {
            EXPECT_EQ(got, want);
          } else if (q.intervals.size() == 3) {
            EXPECT_EQ(notesOf(got), notesOf(want)) << got;
          } else {
            const auto [named, namedBass] = notesOf(got);
            const auto [played, playedBass] = notesOf(want);
            EXPECT_EQ(namedBass, playedBass) << got;
            for (int pc : named) EXPECT_TRUE(played.count(pc)) << got;
          }
        }
}

TEST(Extended, SlashBassesWalkDownUnderTheChords) {
  // C G/B Am C/G F C/E, two bars each.
  const std::vector<Chord> walk = {{0, {0, 4, 7}, 0}, {7, {0, 4, 7}, 11}, {9, {0, 3, 7}, 9},
                                   {0, {0, 4, 7}, 7}, {5, {0, 4, 7}, 5},  {0, {0, 4, 7}, 4}};
  const std::vector<std::pair<std::string, double>> played = {
      {"C", 4.8}, {"G/B", 4.8}, {"Am", 4.8}, {"C/G", 4.8}, {"F", 4.8}, {"C/E", 4.8}};
  for (bool piano : {false, true}) {
    SCOPED_TRACE(piano ? "piano" : "pad");
    const auto r = analyse(song(walk, 8, piano));
    EXPECT_GE(sa::testing::agreement(r, played), 0.9);
    // The standard vocabulary names the same chords without their bass.
    const auto plain = analyse(song(walk, 8, piano), sa::Vocabulary::Standard);
    EXPECT_GE(sa::testing::agreement(plain, {{"C", 4.8}, {"G", 4.8}, {"Am", 4.8}, {"C", 4.8},
                                             {"F", 4.8}, {"C", 4.8}}),
              0.9);
  }
}

// A walking bass (root, third, fifth, third under one chord) is no slash chord: a chord tone
// between two beats of another is the bass moving, not a passing note to smooth away.
TEST(Extended, AWalkingBassIsNotASlashChord) {
  const std::vector<int> states(8, 0);  // C
  std::vector<float> share(8 * 12, 0.0f);
  const int walk[8] = {0, 4, 7, 4, 0, 4, 7, 4};
  for (int i = 0; i < 8; ++i) share[i * 12 + walk[i]] = 1.0f;
  EXPECT_EQ(sa::slashBasses(states, share), std::vector<int>(8, -1));
  // A held bass under the same chord is still one.
  for (int i = 4; i < 8; ++i) std::fill_n(share.begin() + i * 12, 12, 0.0f), share[i * 12 + 4] = 1.0f;
  EXPECT_EQ(sa::slashBasses(states, share)[6], 4);
}

// A triad over a bass that completes a four-note chord on the bass is that chord.
TEST(Extended, ATriadOverTheRootOfItsSeventhChordIsThatChord) {
  const auto state = [](const char* quality, int root) {
    for (int s = 0; s < sa::kExtendedTemplates; ++s)
      if (sa::extendedTemplates()[s].root == root && std::string(sa::extendedTemplates()[s].quality) == quality)
        return s;
    return -1;
  };
  struct Case {
    int state, bass, wantState, wantBass;
  };
  const std::vector<Case> cases = {
      {state("dim", 9), 5, state("7", 5), -1},     // Adim/F is F7
      {state("m", 9), 5, state("maj7", 5), -1},    // Am/F is Fmaj7
      {state("", 7), 4, state("m7", 4), -1},       // G/E is Em7
      {state("", 7), 9, state("", 7), 9},          // G/A stays
      {state("", 0), 4, state("", 0), 4},          // C/E: the bass is a chord tone
      {state("m7", 0), 5, state("m7", 0), 5},      // a four-note chord keeps its bass
  };
  for (const auto& c : cases) {
    std::vector<int> states = {c.state}, basses = {c.bass};
    sa::rootInTheBass(states, basses);
    EXPECT_EQ(states[0], c.wantState) << c.state << " over " << c.bass;
    EXPECT_EQ(basses[0], c.wantBass) << c.state << " over " << c.bass;
  }
}

// A kick drum's low, slowly dying thump (about 41 Hz) on every beat is not the bass.
TEST(Extended, AKickDrumIsNotTheBass) {
  auto samples = song({{2, {0, 4, 7}, 2}}, 32, false);
  const auto beat = static_cast<std::size_t>(60.0 / kBpm * kRate);
  for (std::size_t at = 0; at < samples.size(); at += beat)
    for (std::size_t i = 0; i < beat && at + i < samples.size(); ++i)
      samples[at + i] += static_cast<float>(0.15 * std::exp(-3.0 * i / kRate) *
                                            std::sin(2.0 * std::numbers::pi * 41.0 * i / kRate));
  EXPECT_EQ(heldLabel(analyse(samples)), "D");
}

// A minor against C major: the same notes, told apart by the harmony, in both vocabularies.
TEST(Extended, MinorKeysAgainstTheirRelativeMajor) {
  const Chord am{9, {0, 3, 7}, 9}, f{5, {0, 4, 7}, 5}, c{0, {0, 4, 7}, 0}, g{7, {0, 4, 7}, 7},
      dm{2, {0, 3, 7}, 2}, e{4, {0, 4, 7}, 4}, d{2, {0, 4, 7}, 2},
      a{9, {0, 4, 7}, 9};
  struct Case {
    const char* name;
    std::vector<Chord> chords;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"Am F C G", {am, f, c, g, am, f, c, g, am}, "Am"},
      {"Am Dm E Am", {am, dm, e, am, am, dm, e, am}, "Am"},
      {"C G Am F", {c, g, am, f, c, g, am, f, c}, "C"},
      // A long chord on the fifth does not move the key there: its scale has no G.
      {"D G A A", {d, g, a, a, d, g, a, a, d}, "D"},
  };
  for (const auto& k : cases)
    for (auto vocabulary : {sa::Vocabulary::Standard, sa::Vocabulary::Extended}) {
      SCOPED_TRACE(std::string(k.name) + " " + sa::vocabularyName(vocabulary));
      EXPECT_EQ(analyse(song(k.chords, 4, false), vocabulary).key, k.key);
    }
  // The harmony alone: chord lists whose pitch classes would not tell.
  sa::Key c_major;
  c_major.name = "C";
  const auto key = [&](std::vector<std::string> chords) {
    return sa::harmonicKey(c_major, chords).name;
  };
  EXPECT_EQ(key({"Am", "Am", "F", "F", "C", "C", "G", "G", "Am"}), "Am");
  EXPECT_EQ(key({"Am", "Dm", "E7", "Am"}), "Am");
  EXPECT_EQ(key({"C", "G/B", "Am", "F", "C"}), "C");
  EXPECT_EQ(key({"Am"}), "C");  // one chord says nothing
}

TEST(Extended, MeterAndDownbeat) {
  const Chord bb{10, {0, 4, 7}, 10}, eb{3, {0, 4, 7}, 3}, f{5, {0, 4, 7}, 5}, gm{7, {0, 3, 7}, 7};
  const std::vector<Chord> hymn = {bb, eb, f, bb, gm, eb, f, bb, bb, eb, f, bb};
  for (int perBar : {3, 4}) {
    SCOPED_TRACE(perBar);
    const auto r = analyse(song(hymn, perBar, true, perBar));
    EXPECT_EQ(r.timeSignature, perBar);
    // Bars start where the chords change.
    int starts = 0, changes = 0;
    for (std::size_t i = r.downbeat + perBar; i < r.chords.size(); i += perBar, ++starts)
      if (r.chords[i] != r.chords[i - 1]) ++changes;
    EXPECT_GE(changes, starts * 3 / 4);
  }
}

TEST(Extended, NoMusicAndAlternatives) {
  using sa::testing::noise;
  for (auto vocabulary : {sa::Vocabulary::Standard, sa::Vocabulary::Extended}) {
    SCOPED_TRACE(sa::vocabularyName(vocabulary));
    EXPECT_TRUE(analyse(std::vector<float>(static_cast<std::size_t>(kRate * 30), 0.0f), vocabulary)
                    .noMusic);
    EXPECT_TRUE(analyse(noise(20, kRate, true), vocabulary).noMusic);
    const auto r = analyse(song({{0, {0, 4, 7, 11}, 0}, {9, {0, 3, 7}, 9}}, 8, false), vocabulary);
    EXPECT_FALSE(r.noMusic);
    // One list per run of equal labels, each of other chords, best first.
    std::size_t runs = 0;
    for (std::size_t i = 0; i < r.chords.size(); ++i)
      if (i == 0 || r.chords[i] != r.chords[i - 1]) ++runs;
    ASSERT_EQ(r.alternatives.size(), runs);
    std::size_t run = 0;
    for (std::size_t i = 0; i < r.chords.size(); ++i) {
      if (i > 0 && r.chords[i] == r.chords[i - 1]) continue;
      const auto& list = r.alternatives[run++];
      EXPECT_LE(list.size(), 3u);
      for (std::size_t k = 0; k < list.size(); ++k) {
        EXPECT_NE(list[k].label, r.chords[i]);
        if (k > 0) {
          EXPECT_GE(list[k - 1].score, list[k].score);
        }
      }
    }
  }
}
