#pragma once
// The peak-rate loop: separate vector multiplies and vector adds on
// independent accumulators, as many as keep every multiply and add unit
// busy despite their latency, in the widest vectors of doubles the CPU
// offers. It measures the highest rate the suite's arithmetic (a product
// rounded, then added; never fused) can reach on one core.

#include <cstdint>

// The vector units the loop can use, widest last. Every x86-64 CPU has
// sse2; the others are chosen only when the CPU reports them.
enum peak_unit { peak_unit_sse2, peak_unit_avx, peak_unit_avx512f, peak_unit_count };

// Name of a unit as the CPU's feature list spells it ("sse2", "avx",
// "avx512f"); "portable" on other architectures.
const char* peak_unit_name(peak_unit unit);

// The widest unit this CPU has.
peak_unit peak_widest_unit();

// Whether this CPU can run the loop with `unit`.
bool peak_unit_available(peak_unit unit);

// Runs `rounds` rounds of the loop with `unit`, which must be available,
// on the calling thread. *flops receives the floating-point operations done
// (one per lane per multiply or add). Returns a value derived from every
// accumulator, so the work cannot be left out.
double peak_run(peak_unit unit, int64_t rounds, int64_t* flops);
