# The layer check (tests/cmake/check_layers.cmake) as two tests: the source
# tree and the links of its libraries, and the check's own proof that it
# catches a file including upward.  Included after every library is defined.

# Collects the project libraries below DIR (tests/ and bench/ excluded).
function(qv_collect_libraries dir out)
  set(found)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(sub MATCHES "/(tests|bench)$")
      continue()
    endif()
    qv_collect_libraries("${sub}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

qv_collect_libraries("${PROJECT_SOURCE_DIR}" qv_libraries)
set(qv_link_lines "")
foreach(t IN LISTS qv_libraries)
  get_target_property(links ${t} LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  string(APPEND qv_link_lines "${t}: ${links}\n")
endforeach()
set(QV_LAYER_LINKS ${CMAKE_BINARY_DIR}/layer-links.txt)
file(WRITE ${QV_LAYER_LINKS} "${qv_link_lines}")

if(QV_BUILD_TESTS)
  add_test(NAME layers_no_upward_use
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DLINKS=${QV_LAYER_LINKS}
                   -P ${PROJECT_SOURCE_DIR}/tests/cmake/check_layers.cmake)
  # It reads every source (several seconds on two cores): started early.
  set_tests_properties(layers_no_upward_use PROPERTIES COST 10)
  # A small tree whose platform file includes a transport header: the check
  # must fail, and name that include.
  add_test(NAME layers_check_catches_upward_include
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/cmake/layers-fixture
                   -P ${PROJECT_SOURCE_DIR}/tests/cmake/check_layers.cmake)
  set_tests_properties(layers_check_catches_upward_include PROPERTIES
    PASS_REGULAR_EXPRESSION "platform/upward\\.cpp \\(layer 0\\) includes api/apimanager\\.h \\(layer 4\\)")
  # The same tree's store includes an activity header, and its links file
  # has the stores library link the activities: both reach from sub-layer
  # 7.3 up to 7.5, and the check must name each.
  add_test(NAME layers_check_catches_upward_sublayer_include
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/cmake/layers-fixture
                   -P ${PROJECT_SOURCE_DIR}/tests/cmake/check_layers.cmake)
  set_tests_properties(layers_check_catches_upward_sublayer_include PROPERTIES
    PASS_REGULAR_EXPRESSION "system/stores/upward\\.cpp \\(layer 7\\.3\\) includes activity/backup/backupactivity\\.h \\(layer 7\\.5\\)")
  add_test(NAME layers_check_catches_upward_sublayer_link
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/cmake/layers-fixture
                   -DLINKS=${PROJECT_SOURCE_DIR}/tests/cmake/layers-fixture/links.txt
                   -P ${PROJECT_SOURCE_DIR}/tests/cmake/check_layers.cmake)
  set_tests_properties(layers_check_catches_upward_sublayer_link PROPERTIES
    PASS_REGULAR_EXPRESSION "library qvstores \\(layer 7\\.3\\) links qvactivity \\(layer 7\\.5\\)")
endif()
