# Keeps the file-level rules of the source tree:
#   1. no core file (the files of torvane_core, listed in src/sources.cmake, and
#      their headers) includes a class-named header: a header whose name starts
#      with a capital letter (a dialog, the desktop seam, a Qt header);
#   2. no header outside src/app includes "app/...";
#   3. no include cycle among the core files;
#   4. nothing in src/workfolder or src/serials includes "shipment/...": the
#      shipments stand on the registry and the work folder, never the reverse.
#   5. the shipment window's file (src/shipment/CSpedizioneDlg.cpp) stays under
#      350 lines and includes no header of the file layer (common/file_io.h,
#      common/file_sys.h): it shows an OpenShipment, which does the files.
# Run as a script:
#   cmake -DSOURCE_DIR=<the src folder> -P cmake/check-include-rules.cmake
# Every broken rule is printed; the script fails when there is one.

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src folder> -P check-include-rules.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(TORVANE_SOURCE_DIR "${SOURCE_DIR}")
include("${SOURCE_DIR}/sources.cmake")

set(broken 0)
macro(report text)
  message("${text}")
  math(EXPR broken "${broken} + 1")
endmacro()

# The files a file includes, as written between the quotes or angle brackets.
function(read_includes file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The file an include names inside the tree (from the src folder, or from the
# including file's folder), or "" for one from elsewhere.
function(resolve_include from name out)
  get_filename_component(dir "${from}" DIRECTORY)
  if(EXISTS "${SOURCE_DIR}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${name}")
    get_filename_component(path "${SOURCE_DIR}/${name}" ABSOLUTE)
  elseif(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
    get_filename_component(path "${dir}/${name}" ABSOLUTE)
  else()
    set(path "")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(relative path out)
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
  set(${out} "src/${rel}" PARENT_SCOPE)
endfunction()

# The core files: the library's sources, their headers, and every header of the
# tree they reach by includes.
set(core)
foreach(source IN LISTS TORVANE_CORE_SOURCES)
  get_filename_component(source "${source}" ABSOLUTE)
  list(APPEND core "${source}")
  string(REGEX REPLACE "\\.[^./]+$" ".h" header "${source}")
  if(EXISTS "${header}")
    list(APPEND core "${header}")
  endif()
endforeach()
list(REMOVE_DUPLICATES core)
set(pending ${core})
while(pending)
  list(POP_FRONT pending file)
  read_includes("${file}" names)
  foreach(name IN LISTS names)
    resolve_include("${file}" "${name}" path)
    get_filename_component(base "${name}" NAME)
    if(path AND NOT base MATCHES "^[A-Z]" AND NOT path IN_LIST core)
      list(APPEND core "${path}")
      list(APPEND pending "${path}")
    endif()
  endforeach()
endwhile()

# Rule 1, and the edges of the core's include graph for rule 3.
set(nodes)
foreach(file IN LISTS core)
  relative("${file}" from)
  string(MAKE_C_IDENTIFIER "${from}" id)
  list(APPEND nodes "${id}")
  set(name_${id} "${from}")
  set(edges_${id})
  read_includes("${file}" names)
  foreach(name IN LISTS names)
    get_filename_component(base "${name}" NAME)
    if(base MATCHES "^[A-Z]")
      report("${from}: a core file includes the class-named header \"${name}\"")
    endif()
    resolve_include("${file}" "${name}" path)
    if(path AND NOT path STREQUAL file)
      relative("${path}" to)
      string(MAKE_C_IDENTIFIER "${to}" to_id)
      list(APPEND edges_${id} "${to_id}")
    endif()
  endforeach()
endforeach()

# Rule 2.
file(GLOB_RECURSE headers "${SOURCE_DIR}/*.h")
foreach(header IN LISTS headers)
  relative("${header}" from)
  if(from MATCHES "^src/app/")
    continue()
  endif()
  read_includes("${header}" names)
  foreach(name IN LISTS names)
    if(name MATCHES "^app/")
      report("${from}: a header outside src/app includes \"${name}\"")
    endif()
  endforeach()
endforeach()

# Rule 4.
file(GLOB_RECURSE lower "${SOURCE_DIR}/workfolder/*" "${SOURCE_DIR}/serials/*")
foreach(file IN LISTS lower)
  relative("${file}" from)
  read_includes("${file}" names)
  foreach(name IN LISTS names)
    if(name MATCHES "^shipment/")
      report("${from}: a file the shipments stand on includes \"${name}\"")
    endif()
  endforeach()
endforeach()

# Rule 3: take away, again and again, the files that include no file left; what
# cannot be taken away is on a cycle or leads to one. One cycle is then followed
# from such a file and printed.
set(left ${nodes})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(next)
  foreach(id IN LISTS left)
    set(stays FALSE)
    foreach(to IN LISTS edges_${id})
      if(to IN_LIST left)
        set(stays TRUE)
        break()
      endif()
    endforeach()
    if(stays)
      list(APPEND next "${id}")
    else()
      set(changed TRUE)
    endif()
  endforeach()
  set(left ${next})
endwhile()
if(left)
  list(GET left 0 at)
  set(path)
  while(NOT at IN_LIST path)
    list(APPEND path "${at}")
    foreach(to IN LISTS edges_${at})
      if(to IN_LIST left)
        set(at "${to}")
        break()
      endif()
    endforeach()
  endwhile()
  list(FIND path "${at}" first)
  list(SUBLIST path ${first} -1 cycle)
  list(APPEND cycle "${at}")
  set(text)
  foreach(id IN LISTS cycle)
    if(text)
      string(APPEND text " -> ")
    endif()
    string(APPEND text "${name_${id}}")
  endforeach()
  report("include cycle among core files: ${text}")
endif()

# Rule 5.
set(window "${SOURCE_DIR}/shipment/CSpedizioneDlg.cpp")
file(READ "${window}" window_text)
string(REGEX MATCHALL "\n" window_lines "${window_text}")
list(LENGTH window_lines window_length)
if(window_length GREATER_EQUAL 350)
  report("src/shipment/CSpedizioneDlg.cpp: ${window_length} lines, 350 or more")
endif()
read_includes("${window}" names)
foreach(name IN LISTS names)
  if(name MATCHES "^common/file_(io|sys)\\.h$")
    report("src/shipment/CSpedizioneDlg.cpp: includes the file layer's \"${name}\"")
  endif()
endforeach()

list(LENGTH core files)
if(broken)
  message(FATAL_ERROR "${broken} file-level rule(s) broken")
endif()
message(STATUS "file-level rules kept: ${files} core files, no class-named header, "
               "no app/ include outside src/app, no include cycle, "
               "no shipment/ include below src/shipment, "
               "the shipment window's file short and off the file layer")
