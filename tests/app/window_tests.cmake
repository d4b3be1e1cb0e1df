# The main window, headless: the test forces Qt's offscreen platform itself. Version checks and
# the feedback window's connection test go to a local HTTP server (the web tests' own).
find_package(Qt6 COMPONENTS Test REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

tarn_add_test(test_window window_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/../web/test_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../web/headless_qt.cpp)
target_link_libraries(test_window PRIVATE tarn_window Qt6::Test PkgConfig::HTTPLIB Threads::Threads)
target_compile_definitions(test_window PRIVATE
  TARNBSL_FIRMWARE_PATH="${PROJECT_SOURCE_DIR}/firmware/HS4 2-14.txt")
