# The OpenCL VRAM engine's device program lives as OpenCL C text in kernels/ and is compiled into
# the library at build time, so the tests and the program build exactly the same text.
orvo_embed_text(TARGET orvo_engines FILE kernels/gpu_program.cl SYMBOL GPU_PROGRAM
                HEADER engines/gpu_engine_cl.h NAMESPACE orvo::engines)
