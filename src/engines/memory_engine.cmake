# Keeps the RAM worker kind in every program that links the engines (see worker_runtime.h). The
# load phase's matrix products use OpenBLAS, which the CPU engine's fragment already links.
target_link_options(orvo_engines INTERFACE "LINKER:--undefined=orvo_worker_kind_memory")
