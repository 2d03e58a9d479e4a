# The bounded fuzz run as one test: builds the libFuzzer targets with clang in a
# folder of its own and runs each a fixed number of times from its seeds.
# Skipped (exit 77) where clang or libFuzzer is missing.
add_test(NAME fuzz_bounded
         COMMAND sh ${PROJECT_SOURCE_DIR}/tools/run-fuzz.sh --runs 10000 ${CMAKE_BINARY_DIR}/fuzz)
set_tests_properties(fuzz_bounded PROPERTIES LABELS reliability SKIP_RETURN_CODE 77 TIMEOUT 600)
