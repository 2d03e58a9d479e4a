# Configures the project with the options of the README's Windows recipe (the
# program alone, no tests, no benchmark) in a folder of its own, and checks that
# the deployment script of the program is generated and installed. The recipe
# itself needs Qt for Windows; on Linux this checks all of it but the build.
#   cmake -DSOURCE=<source folder> -DBINARY=<scratch folder> -P check-windows-recipe.cmake
file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G Ninja -DCMAKE_BUILD_TYPE=Release
          -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF -DTORVANE_CHECK_DEPLOY=ON
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the recipe's configure failed:\n${output}")
endif()
file(GLOB_RECURSE scripts LIST_DIRECTORIES false "${BINARY}/.qt/deploy_torvane_*")
if(NOT scripts)
  message(FATAL_ERROR "no deployment script for torvane was generated")
endif()
file(READ "${BINARY}/cmake_install.cmake" install_steps)
list(GET scripts 0 script)
string(FIND "${install_steps}" "${script}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the install does not run ${script}")
endif()
foreach(option TORVANE_BUILD_TESTS TORVANE_BUILD_BENCH)
  file(STRINGS "${BINARY}/CMakeCache.txt" value REGEX "^${option}:BOOL=OFF$")
  if(NOT value)
    message(FATAL_ERROR "${option} is not OFF in the recipe's build")
  endif()
endforeach()
file(STRINGS "${BINARY}/build.ninja" tests REGEX "tests_common")
if(tests)
  message(FATAL_ERROR "the recipe's build holds the tests")
endif()
message(STATUS "the Windows recipe configures; its deployment script: ${script}")
file(REMOVE_RECURSE "${BINARY}")
