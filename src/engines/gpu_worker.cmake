# Keeps the GPU worker kind in every program that links the engines (see worker_runtime.h).
target_link_options(orvo_engines INTERFACE "LINKER:--undefined=orvo_worker_kind_gpu")
