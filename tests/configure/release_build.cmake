# Configures the project as a packager does, with tests turned off on a machine where GoogleTest
# cannot be found, and checks that the release needs nothing of the tests: no GoogleTest, no
# tests/, bench/ or demo/ folder, no test program, while the program itself is still there to build.
# Run as: cmake -DSOURCE=<repo> -DWORK=<folder> -P <this>.
file(REMOVE_RECURSE ${WORK})
set(build ${WORK}/build)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -DCMAKE_BUILD_TYPE=Release
                        -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a release configure without GoogleTest failed:\n${out}\n${err}")
endif()

file(STRINGS ${build}/CMakeCache.txt gtest_entries REGEX "^(GTest|GTEST|GMock|GMOCK)[A-Za-z_]*:")
if(gtest_entries)
  message(FATAL_ERROR "the release's cache looked for GoogleTest: ${gtest_entries}")
endif()
foreach(folder tests bench demo)
  if(EXISTS ${build}/${folder})
    message(FATAL_ERROR "the release configured ${folder}/")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target help
                RESULT_VARIABLE result OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the release's targets:\n${err}")
endif()
if(NOT targets MATCHES "\\.\\.\\. orquel\n")
  message(FATAL_ERROR "the release has no target orquel:\n${targets}")
endif()
foreach(test_only demo_engine test_support assets_lookup reader_throughput)
  if(targets MATCHES "\\.\\.\\. ${test_only}\n")
    message(FATAL_ERROR "the release builds ${test_only}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
