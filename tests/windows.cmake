# The in-process suites that need no Linux facility, cross-built for
# Windows and run under Wine: CTest puts the emulator, wine-run.sh, before
# each, and it hands on the test's exit status. They open no socket but on
# loopback, so one Wine prefix of the build's own serves them all, in the
# host's namespace.
find_package(Qt6 REQUIRED COMPONENTS Test)

set(KLIENT_QT_WINDOWS "${Qt6_DIR}/../../.." CACHE PATH "Qt for Windows, for its DLLs and plugins")
set(wine_env
    "KLIENT_WINEPREFIX=${CMAKE_BINARY_DIR}/wine"
    "KLIENT_QT_WINDOWS=${KLIENT_QT_WINDOWS}"
    "QT_QPA_PLATFORM=offscreen")

# The prefix is made once, before the first suite, and its server ended
# after the last.
add_test(NAME wine_prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh --prefix-only)
add_test(NAME wine_server_end COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh --end)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
set_tests_properties(wine_server_end PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_env}")

function(klient_windows_test name)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    add_executable(tst_${name} tst_${name}.cpp)
    target_link_libraries(tst_${name} PRIVATE ${T_LIBS} Qt6::Test)
    target_compile_options(tst_${name} PRIVATE ${KLIENT_WARNINGS})
    set_target_properties(tst_${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh)
    # QtTest writes its plain output to the debugger under Windows.
    add_test(NAME windows_${name} COMMAND tst_${name} -o -,tap)
    set_tests_properties(windows_${name} PROPERTIES
        ENVIRONMENT "${wine_env}"
        FIXTURES_REQUIRED wine
        LABELS "inprocess;windows"
        TIMEOUT 300)
endfunction()

klient_windows_test(datagram LIBS klientprotocol)
klient_windows_test(arrivalqueue LIBS klientbase)
klient_windows_test(logpace LIBS klientbase)
klient_windows_test(settlerule LIBS klientbase)
klient_windows_test(notificationrule LIBS klientbase)
klient_windows_test(trayballoons LIBS klientbase)
klient_windows_test(deliverywatch LIBS klientbase)
klient_windows_test(searchalone LIBS klientbase)
klient_windows_test(reports LIBS klientnet)
klient_windows_test(answerssocket LIBS klientnet)
klient_windows_test(lookupscheduler LIBS klientfakestack)
klient_windows_test(hostsfile LIBS klientnet)
klient_windows_test(lannames LIBS klientnet)
klient_windows_test(searchplaces LIBS klientnet)
klient_windows_test(ownaddresses LIBS klientfakestack)
klient_windows_test(commandline LIBS klientapp)
klient_windows_test(radiogroup LIBS klientgui)
klient_windows_test(shellballoon LIBS klientgui)
target_compile_definitions(tst_commandline PRIVATE KLIENT_VERSION="${PROJECT_VERSION}")

# The socket layer and the general helpers need no display on Windows too:
# every object of each links with Qt Core and the system's own libraries.
foreach(floor klientnet klientbase)
    add_executable(${floor}_alone split/net_alone.cpp)
    target_link_libraries(${floor}_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${floor}>" Qt6::Core)
    set_target_properties(${floor}_alone PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh)
    add_test(NAME windows_${floor}_alone COMMAND ${floor}_alone)
    set_tests_properties(windows_${floor}_alone PROPERTIES
        ENVIRONMENT "${wine_env}" FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300)
endforeach()

# The floor of the benchmark's Windows start-up row: the bare window,
# cross-built with the same Qt (bench/run.sh runs both under Wine).
add_executable(bare_window ${CMAKE_SOURCE_DIR}/bench/bare_window.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets Qt6::Network)
set_target_properties(bare_window PROPERTIES WIN32_EXECUTABLE ON)
# And of its answering row: a bare Winsock recvfrom/sendto loop.
add_executable(floor_responder ${CMAKE_SOURCE_DIR}/bench/floor_responder.cpp)
target_link_libraries(floor_responder PRIVATE ws2_32)

# What Wine holds in the foreground, the session's end as Windows tells
# it, and a netsh that fails, for the end-to-end and installer tests.
add_executable(wine_foreground wine_foreground.cpp)
target_compile_options(wine_foreground PRIVATE ${KLIENT_WARNINGS})
add_executable(wine_endsession wine_endsession.cpp)
target_compile_options(wine_endsession PRIVATE ${KLIENT_WARNINGS})
add_executable(wine_netsh_fails wine_netsh_fails.cpp)
target_compile_options(wine_netsh_fails PRIVATE ${KLIENT_WARNINGS})
