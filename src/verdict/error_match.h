// Sorts one run error text into a class (out of memory, RAM pattern error, soft GPU
// incompleteness, VRAM pattern failure, early exit, CPU stage failure, CPU residual) by fixed
// lower-case phrases. The phrases are the contract with every writer of error texts: a writer that
// wants its text taken as soft or as a hard fault uses one of them. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

namespace orvo::verdict {

// Every predicate lower-cases its argument with Unicode case mapping ("NÃO" reads as "não");
// accents are not folded, so each accented phrase is listed in both forms. The empty text and a
// text of blanks are false everywhere.

// Memory ran out (the RAM target, a worker's test block): inconclusive, never a module fault.
// Only the program's own phrases count, std::bad_alloc's text among them.
bool looks_like_ram_oom(std::string_view text);
// A worker's own software fault ("erro interno no worker RAM: ..."): the run proved nothing about
// the hardware, so it is inconclusive, never a RAM, CPU, GPU or disk failure.
bool looks_like_internal_error(std::string_view text);
// The chosen volume could not be written ("volume não gravável: ..."): the drive was never
// measured, so the run proves nothing about it either way; inconclusive, never a disk failure.
bool looks_like_unwritable_volume(std::string_view text);
// A RAM written-versus-read error.
bool looks_like_ram_pattern_error(std::string_view text);
// A GPU run that ended early or incomplete without proving a VRAM fault; a VRAM pool that could
// not be allocated counts here too, since running out of memory never proves a fault.
// The text counts one or more written-versus-read errors ("12 erros escrito≠lido").
bool states_pattern_errors(std::string_view text);
bool looks_like_soft_incomplete_gpu(std::string_view text);
// A VRAM written-versus-read or scan error that is not a soft incompleteness.
bool looks_like_vram_pattern_fail(std::string_view text);
// Workers or a stage ended before their time.
bool looks_like_stage_early_exit(std::string_view text);
// A CPU stage failure: thermal limit, residual, invalid values, a CPU failure text.
bool looks_like_cpu_stage_fail(std::string_view text);
// A CPU matrix-product or FFT residual divergence.
bool looks_like_cpu_residual(std::string_view text);

namespace detail {

// The text as every predicate sees it: Unicode lower case, nothing else changed.
std::string normalise(std::string_view text);
// RAM as a word of its own: no ASCII letter directly before or after it (so not VRAM, DRAM or
// "program"); `lowered` must already be lower case.
bool has_ram_word(std::string_view lowered);
// VRAM anywhere; `lowered` must already be lower case.
bool has_vram_word(std::string_view lowered);

}  // namespace detail
}  // namespace orvo::verdict
