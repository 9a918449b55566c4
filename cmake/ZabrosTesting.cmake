# zabros_add_gtest(NAME name [QT_MAIN] SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s])
# One GoogleTest executable; every case becomes its own CTest entry. Each
# program sets its own environment (tests/support/TestEnvironment.cpp).
function(zabros_add_gtest)
  cmake_parse_arguments(ARG "QT_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  zabros_warnings(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main zabros_test_support)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  if(ARG_QT_MAIN)
    # Widget tests need one QApplication for the whole run.
    target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    target_link_libraries(${ARG_NAME} PRIVATE Qt6::Widgets)
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE
    ZABROS_TEST_SOURCE_DIR="${ZABROS_SOURCE_DIR}" ZABROS_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
