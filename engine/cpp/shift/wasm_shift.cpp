// The C ABI the player's audio worklet drives. One processor per handle; its sample buffers
// live in the module's memory, sized once at creation, so the audio callback only copies floats
// in and out and makes two calls.
#include <new>

#include "shifter.hpp"

using selvaro::shift::Shifter;

#define SV_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

struct Handle {
  Shifter shifter;
  float* in[selvaro::shift::kMaxChannels] = {};
  float* out[selvaro::shift::kMaxChannels] = {};
  float* storage = nullptr;
  ~Handle() { delete[] storage; }
};

}  // namespace

// Null when the rate, channel count or block size is refused, or memory runs out.
SV_EXPORT(sv_shift_create) Handle* sv_shift_create(double sampleRate, int channels, int block) {
  auto* h = new (std::nothrow) Handle();
  if (!h) return nullptr;
  if (!h->shifter.configure(sampleRate, channels, block)) {
    delete h;
    return nullptr;
  }
  h->storage = new (std::nothrow) float[static_cast<unsigned>(4 * block)]();
  if (!h->storage) {
    delete h;
    return nullptr;
  }
  for (int c = 0; c < selvaro::shift::kMaxChannels; ++c) {
    const int lane = c < channels ? c : 0;
    h->in[c] = h->storage + lane * block;
    h->out[c] = h->storage + (2 + lane) * block;
  }
  return h;
}
SV_EXPORT(sv_shift_destroy) void sv_shift_destroy(Handle* h) {
  delete h;
}
SV_EXPORT(sv_shift_input) float* sv_shift_input(Handle* h, int channel) {
  return h->in[channel];
}
SV_EXPORT(sv_shift_output) float* sv_shift_output(Handle* h, int channel) {
  return h->out[channel];
}
SV_EXPORT(sv_shift_set_pitch) int sv_shift_set_pitch(Handle* h, double scale) {
  return h->shifter.setPitchScale(scale);
}
SV_EXPORT(sv_shift_set_speed) int sv_shift_set_speed(Handle* h, double speed) {
  return h->shifter.setSpeed(speed);
}
SV_EXPORT(sv_shift_reset) void sv_shift_reset(Handle* h) {
  h->shifter.reset();
}
SV_EXPORT(sv_shift_prime) void sv_shift_prime(Handle* h) {
  h->shifter.prime();
}
SV_EXPORT(sv_shift_latency) int sv_shift_latency(Handle* h) {
  return static_cast<int>(h->shifter.latency());
}
// Takes `frames` frames from the input buffers; returns how many were taken.
SV_EXPORT(sv_shift_process) int sv_shift_process(Handle* h, int frames) {
  const float* in[selvaro::shift::kMaxChannels] = {h->in[0], h->in[1]};
  return static_cast<int>(h->shifter.process(in, static_cast<std::size_t>(frames)));
}
SV_EXPORT(sv_shift_available) int sv_shift_available(Handle* h) {
  return static_cast<int>(h->shifter.available());
}
// Moves up to `frames` frames into the output buffers; returns how many.
SV_EXPORT(sv_shift_retrieve) int sv_shift_retrieve(Handle* h, int frames) {
  return static_cast<int>(h->shifter.retrieve(h->out, static_cast<std::size_t>(frames)));
}
