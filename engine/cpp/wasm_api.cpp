// The C ABI that analyzer.js drives. Every entry takes the analysis handle it created, so
// several analyses can interleave on one module instance while the interface yields.
#include <cstdlib>
#include <new>

#include "analysis.hpp"

using selvaro::analysis::Analysis;

#define SV_EXPORT(name) extern "C" __attribute__((export_name(#name)))

SV_EXPORT(sv_alloc) void* sv_alloc(std::size_t bytes) {
  return std::malloc(bytes);
}
SV_EXPORT(sv_free) void sv_free(void* p) {
  std::free(p);
}

// Null when the sample rate is invalid. vocabulary: 0 standard, 1 extended.
SV_EXPORT(sv_create) Analysis* sv_create(double sampleRate, double expectedSamples, int vocabulary) {
  auto* a = new (std::nothrow) Analysis();
  const auto v = vocabulary == 1 ? selvaro::analysis::Vocabulary::Extended
                                 : selvaro::analysis::Vocabulary::Standard;
  if (a && !a->start(sampleRate, expectedSamples, v)) {
    delete a;
    return nullptr;
  }
  return a;
}
SV_EXPORT(sv_destroy) void sv_destroy(Analysis* a) {
  delete a;
}

SV_EXPORT(sv_push) void sv_push(Analysis* a, const float* samples, std::size_t count) {
  a->push(samples, count);
}
SV_EXPORT(sv_end_input) int sv_end_input(Analysis* a) {
  a->endInput();
  return a->frames();
}
SV_EXPORT(sv_process) void sv_process(Analysis* a, int until) {
  a->processFrames(until);
}
SV_EXPORT(sv_tempo) int sv_tempo(Analysis* a) {
  a->tempo();
  return a->beats();
}
SV_EXPORT(sv_chroma) void sv_chroma(Analysis* a) {
  a->chroma();
}
SV_EXPORT(sv_decode) void sv_decode(Analysis* a, int beat) {
  a->decodeTo(beat);
}
SV_EXPORT(sv_finish) void sv_finish(Analysis* a) {
  a->finish();
}

// The result record as JSON (UTF-8, not terminated), the same text the CLI prints.
SV_EXPORT(sv_result_json) const char* sv_result_json(Analysis* a) {
  return a->resultJson().data();
}
SV_EXPORT(sv_result_json_length) int sv_result_json_length(Analysis* a) {
  return static_cast<int>(a->resultJson().size());
}

SV_EXPORT(sv_bpm) double sv_bpm(Analysis* a) {
  return a->bpm();
}
SV_EXPORT(sv_beat_times) const double* sv_beat_times(Analysis* a) {
  return a->beatTimes().data();
}
SV_EXPORT(sv_states) const int* sv_states(Analysis* a) {
  return a->states().data();
}
SV_EXPORT(sv_labels_flat) int sv_labels_flat(Analysis* a) {
  return a->labelsPreferFlat();
}
SV_EXPORT(sv_key_tonic) int sv_key_tonic(Analysis* a) {
  return a->key().tonic;
}
SV_EXPORT(sv_key_minor) int sv_key_minor(Analysis* a) {
  return a->key().minor;
}
SV_EXPORT(sv_key_flat) int sv_key_flat(Analysis* a) {
  return a->key().preferFlat;
}

// Intermediate buffers, read by the agreement tests between the native and wasm builds.
SV_EXPORT(sv_frame_chroma) const float* sv_frame_chroma(Analysis* a) {
  return a->frameChroma().data();
}
SV_EXPORT(sv_beat_chroma) const float* sv_beat_chroma(Analysis* a) {
  return a->beatChromas().data();
}
SV_EXPORT(sv_song_chroma) const double* sv_song_chroma(Analysis* a) {
  return a->songChroma().data();
}
SV_EXPORT(sv_envelope) const float* sv_envelope(Analysis* a) {
  return a->envelope().data();
}
