# Fails when the code reaches up through the layers of the system.
#
#   cmake -DSOURCE_DIR=<tree> [-DLINKS=<file>] -P check_layers.cmake
#
# Every source file (.h, .cpp) of SOURCE_DIR outside tests/, bench/ and build
# directories belongs to a layer (the table below, longest prefix wins); it
# may include project headers of its own layer or lower ones only.  A file
# under no prefix of the table fails the check, so a new directory must be
# given its place here.
#
# LINKS, when given, is the file the build writes at configure time: one line
# per library, "<target>: <linked targets separated by ;>".  Every project
# library must be in the target table; it may link libraries of its own layer
# or lower ones only, and the libraries of one layer must not link each other
# in a cycle.  Names that are not project libraries (ICU::uc, Threads, -ldl)
# are ignored.
#
# The layers, lowest first (ARCHITECTURE.md explains them):
#   0 platform and the error record   5 records and messages
#   1 localisation                    6 server base
#   2 utilities, database interface,  7 the server's subsystems, in six
#     the director                      sub-layers (7.1 to 7.6, below)
#   3 encryption module               8 programs and plug-ins
#   4 transport
# Layer 7, lowest first:
#   7.1 stored data     the streams, the extended file system, set
#                       descriptions, configuration files, record files,
#                       SQLite files
#   7.2 services        the activity chain, schedule manager, notifications,
#                       outside links, snapshots, sizes, bandwidth, delta-chain
#                       settings, the library service
#   7.3 stores, delta   the stores, delta files and restorers, standby-VM
#                       chains, browse views, the file-restore manager
#   7.4 cluster, group  the cluster, the group protocol, the critical status
#   7.5 activities      activity/
#   7.6 managers        the scheduled managers and the library worker, the
#                       standby-VM restores (activity/vdractivity/)
# A layer is written N or N.M; N.M ranks above N.(M-1) and below N+1.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR not given or not a directory: '${SOURCE_DIR}'")
endif()

# Path prefix (relative to the source tree) = layer.
set(QV_LAYER_PREFIXES
  "platform/=0"
  "ombrixapi/apierror.=0" "ombrixapi/errorcodes.=0" "ombrixapi/errorlookup.=0"
  "ombrixapi/keytext.=0"
  "qvlocale/=1"
  "util/=2" "program/=2"
  "ombrixapi/apidatabase.=2" "ombrixapi/apipreparedstatement.=2" "ombrixapi/dbmanager.=2"
  "ombrixapi/dbmanager_=2" "ombrixapi/sysdbaccess.=2" "qvsystem/director/=2"
  "qvcipher/=3"
  "api/=4"
  "ombrixapi/=5" "util/config/=5"
  "process/=6"
  "system/streams/=7.1" "extendfs/=7.1" "inc/=7.1" "util/files/=7.1" "sysrecords/=7.1" "system/sqlite/=7.1"
  "system/=7.2"
  "system/stores/=7.3" "qvdelta/=7.3" "vuv/=7.3" "system/browse/=7.3" "system/filerestore/=7.3"
  "cluster/=7.4" "group/=7.4" "criticalstatus/=7.4"
  "activity/=7.5"
  "system/scheduled/=7.6" "system/library/=7.6" "activity/vdractivity/=7.6"
  "qvsystem/=8" "main/=8" "plugins/=8" "serv/=8" "usertool/=8")

# Library target = layer.
set(QV_LAYER_TARGETS
  "qverror=0" "qvplatform=0"
  "qvlocale=1" "qvsystem_locale=1" "qvcmdd_locale=1"
  "qvutil=2" "qvdatabase=2" "qvdirector=2" "qvprogram=2"
  "qvciphercore=3" "qvcipher=3"
  "qvapi=4"
  "qvombrixapi=5" "qvutilconfig=5"
  "qvprocess=6"
  "qvstreams=7.1" "qvextendfs=7.1" "qvinc=7.1" "qvutilfiles=7.1" "qvsysrecords=7.1" "qvsqlite=7.1"
  "qvsystemsrv=7.2" "qvsoaplogin=7.2" "qvsoaploginserver=7.2"
  "qvstores=7.3" "qvdelta=7.3" "qvvuv=7.3" "qvbrowse=7.3" "qvfilerestore=7.3"
  "qvcluster=7.4" "qvgroup=7.4" "qvcriticalstatus=7.4"
  "qvactivity=7.5" "qvactivityutil=7.5"
  "qvscheduled=7.6" "qvlibrary=7.6" "qvstandby=7.6"
  "qvsystemcore=8" "qvcmdcore=8" "qvservclnt=8" "qvcomp_lzo=8" "qvdb_pgsql=8" "qvstore_zfs=8" "qvusertool=8")

# Ceilings below a part's own layer: the command service's cores sit beside
# the programs but reach no server subsystem.  A file under the prefix
# includes only headers of that layer or lower, or of its own prefix; the
# library links, also through the libraries it links, nothing above it.
set(QV_FILE_CEILINGS "main/=6" "usertool/=6")
set(QV_LINK_CEILINGS "qvcmdcore=6" "qvusertool=6")

# rank_of(<layer> <out var>): the layer as a number that orders sub-layers
# (7 -> 70, 7.3 -> 73).
function(rank_of layer out)
  if(layer MATCHES "^([0-9]+)\\.([0-9])$")
    math(EXPR r "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  else()
    math(EXPR r "${layer} * 10")
  endif()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# Top directories whose headers are project headers.
set(QV_TOP_DIRS)
foreach(entry IN LISTS QV_LAYER_PREFIXES)
  string(REGEX REPLACE "/.*" "" top "${entry}")
  list(APPEND QV_TOP_DIRS "${top}")
endforeach()
list(REMOVE_DUPLICATES QV_TOP_DIRS)

# layer_of(<relative path> <out var>): the layer of the longest matching
# prefix, or "" when none matches.  Each path's answer is kept (the check
# asks for the same headers thousands of times, and a walk over every
# prefix is slow in this language); layer_of is called from the file's top
# scope, where the kept answers live.
function(layer_of path out)
  if(DEFINED "QV_LAYER_OF_${path}")
    set(${out} "${QV_LAYER_OF_${path}}" PARENT_SCOPE)
    return()
  endif()
  set(best_len -1)
  set(best "")
  foreach(entry IN LISTS QV_LAYER_PREFIXES)
    string(REGEX MATCH "^(.*)=([0-9.]+)$" _ "${entry}")
    set(prefix "${CMAKE_MATCH_1}")
    set(layer "${CMAKE_MATCH_2}")
    string(LENGTH "${prefix}" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL prefix AND len GREATER best_len)
      set(best_len ${len})
      set(best ${layer})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
  set("QV_LAYER_OF_${path}" "${best}" PARENT_SCOPE)
endfunction()

set(problems)

# ---- includes
set(globs)
foreach(top IN LISTS QV_TOP_DIRS)
  list(APPEND globs "${SOURCE_DIR}/${top}/*.h" "${SOURCE_DIR}/${top}/*.cpp")
endforeach()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" ${globs})
list(LENGTH files file_count)
foreach(file IN LISTS files)
  layer_of("${file}" own)
  if(own STREQUAL "")
    list(APPEND problems "${file}: in no layer (add its directory to check_layers.cmake)")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    set(header "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^/]+" top "${header}")
    if(NOT header MATCHES "/" OR NOT top IN_LIST QV_TOP_DIRS)
      continue()
    endif()
    layer_of("${header}" theirs)
    if(theirs STREQUAL "")
      continue()
    endif()
    rank_of(${own} own_rank)
    rank_of(${theirs} their_rank)
    if(their_rank GREATER own_rank)
      list(APPEND problems "${file} (layer ${own}) includes ${header} (layer ${theirs})")
    endif()
    foreach(ceiling IN LISTS QV_FILE_CEILINGS)
      string(REGEX MATCH "^(.*)=([0-9.]+)$" _ "${ceiling}")
      set(ceiling_prefix "${CMAKE_MATCH_1}")
      set(ceiling_layer "${CMAKE_MATCH_2}")
      string(LENGTH "${ceiling_prefix}" ceiling_len)
      string(SUBSTRING "${file}" 0 ${ceiling_len} file_head)
      string(SUBSTRING "${header}" 0 ${ceiling_len} header_head)
      rank_of(${ceiling_layer} ceiling_rank)
      if(file_head STREQUAL ceiling_prefix AND NOT header_head STREQUAL ceiling_prefix
         AND their_rank GREATER ceiling_rank)
        list(APPEND problems
             "${file} (at most layer ${ceiling_layer} outside ${ceiling_prefix}) includes ${header} (layer ${theirs})")
      endif()
    endforeach()
  endforeach()
endforeach()

# ---- links
if(LINKS)
  if(NOT EXISTS "${LINKS}")
    message(FATAL_ERROR "LINKS file missing: '${LINKS}'")
  endif()
  set(known_targets)
  foreach(entry IN LISTS QV_LAYER_TARGETS)
    string(REGEX MATCH "^(.*)=([0-9.]+)$" _ "${entry}")
    set(layer_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    rank_of(${CMAKE_MATCH_2} rank_${CMAKE_MATCH_1})
    list(APPEND known_targets ${CMAKE_MATCH_1})
  endforeach()

  file(STRINGS "${LINKS}" link_lines)
  set(libraries)
  foreach(line IN LISTS link_lines)
    if(NOT line MATCHES "^([^:]+): ?(.*)$")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    set(deps "${CMAKE_MATCH_2}")
    if(NOT DEFINED layer_${target})
      list(APPEND problems "library ${target}: in no layer (add it to check_layers.cmake)")
      continue()
    endif()
    list(APPEND libraries ${target})
    set(edges_${target})
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST known_targets)
        continue()
      endif()
      list(APPEND edges_${target} ${dep})
      if(rank_${dep} GREATER rank_${target})
        list(APPEND problems
             "library ${target} (layer ${layer_${target}}) links ${dep} (layer ${layer_${dep}})")
      endif()
    endforeach()
  endforeach()

  # Cycles: depth-first search over the project libraries.
  foreach(start IN LISTS libraries)
    set(stack ${start})
    set(seen)
    while(stack)
      list(POP_BACK stack node)
      foreach(dep IN LISTS edges_${node})
        if(dep STREQUAL start)
          list(APPEND problems "library ${start} links itself through ${node} (a cycle)")
        elseif(NOT dep IN_LIST seen)
          list(APPEND seen ${dep})
          list(APPEND stack ${dep})
        endif()
      endforeach()
    endwhile()
  endforeach()

  # Ceilings: everything a library reaches through its links.
  foreach(ceiling IN LISTS QV_LINK_CEILINGS)
    string(REGEX MATCH "^(.*)=([0-9.]+)$" _ "${ceiling}")
    set(low "${CMAKE_MATCH_1}")
    set(ceiling_layer "${CMAKE_MATCH_2}")
    if(NOT low IN_LIST libraries)
      continue()
    endif()
    rank_of(${ceiling_layer} ceiling_rank)
    set(stack ${low})
    set(seen)
    while(stack)
      list(POP_BACK stack node)
      foreach(dep IN LISTS edges_${node})
        if(NOT dep IN_LIST seen)
          list(APPEND seen ${dep})
          list(APPEND stack ${dep})
          if(rank_${dep} GREATER ceiling_rank)
            list(APPEND problems
                 "library ${low} (at most layer ${ceiling_layer}) reaches ${dep} (layer ${layer_${dep}}) through ${node}")
          endif()
        endif()
      endforeach()
    endwhile()
  endforeach()
  list(LENGTH libraries library_count)
endif()

if(problems)
  list(REMOVE_DUPLICATES problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layer violations:\n  ${text}")
endif()
if(LINKS)
  message(STATUS "layers: ${file_count} files and ${library_count} libraries, none reaches up")
else()
  message(STATUS "layers: ${file_count} files, none reaches up")
endif()
