# Run-time loading of the OpenCL ICD loader (dlopen); the Khronos headers give the types only.
find_path(ORVO_OPENCL_INCLUDE_DIR CL/cl.h REQUIRED)
target_include_directories(orvo_platform PUBLIC ${ORVO_OPENCL_INCLUDE_DIR})
target_link_libraries(orvo_platform PUBLIC ${CMAKE_DL_LIBS})
