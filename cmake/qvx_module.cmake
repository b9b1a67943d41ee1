# qvx_module(NAME [PROGRAM EXE] DEPENDS LIB...)
#
# The library qvx_NAME from every .cpp in the folder NAME/ except main.cpp,
# linked with the modules it uses. With PROGRAM, also the program EXE from
# NAME/main.cpp, put in the top of the build folder.
function(qvx_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM" "DEPENDS")
  set(dir ${CMAKE_SOURCE_DIR}/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(qvx_${name} ${sources})
  target_link_libraries(qvx_${name} PUBLIC ${arg_DEPENDS})
  if(arg_PROGRAM)
    add_executable(${arg_PROGRAM} ${dir}/main.cpp)
    target_link_libraries(${arg_PROGRAM} PRIVATE qvx_${name})
    set_target_properties(${arg_PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()
