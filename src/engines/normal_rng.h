// A seedable generator of standard-normal doubles, fast enough that filling the CPU test's matrices
// stays a small share of a cycle: four xoshiro256++ streams side by side feed a 256-layer
// ziggurat, four values at a time (with AVX-512 or AVX2 where the processor has them, the same
// values without). The same seed always gives the same sequence, whether drawn one by one or by
// fill(). One generator belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvo::engines {

class NormalGenerator {
 public:
  explicit NormalGenerator(std::uint64_t seed);
  double operator()();
  void fill(std::span<double> out);

  struct State {
    std::uint64_t s[4][4];   // [word][lane] of the four streams
    std::uint64_t spare[4];  // a fifth stream for the rare draws outside the fast path
  };

 private:
  void refill();
  State st_;
  double buf_[4]{};
  int used_ = 4;  // values of buf_ already handed out
};

namespace detail {
NormalGenerator::State seeded_state(std::uint64_t seed);
// `chunks` times four values, one per stream, with the fastest routine this processor has, and
// with the portable routine that must give the very same values.
void normal_chunks(NormalGenerator::State& st, double* out, std::size_t chunks);
void normal_chunks_portable(NormalGenerator::State& st, double* out, std::size_t chunks);
// Each routine by name, for comparing them; one this processor lacks must not be run.
enum class NormalRoutine { portable, avx2, avx512 };
bool normal_routine_available(NormalRoutine routine);
void normal_chunks_with(NormalRoutine routine, NormalGenerator::State& st, double* out,
                        std::size_t chunks);
// The ziggurat's right edge x[i] of layer i (0..256), and the test of a point (x, y) in the wedge
// of layer i (1..255) that must agree with y < exp(-x²/2) everywhere in it.
double layer_edge(unsigned i);
bool wedge_accepts(unsigned layer, double x, double y);
}  // namespace detail

}  // namespace orvo::engines
