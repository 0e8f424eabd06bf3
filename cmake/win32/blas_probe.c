/* Stands where the program's own OpenBLAS stands, beside the program, so the seam test can see
   which copy the loader picked; it has none of the library's functions. */
__declspec(dllexport) int orvo_blas_probe(void) { return 1; }
