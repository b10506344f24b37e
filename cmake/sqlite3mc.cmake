# SQLite3 Multiple Ciphers, built from the amalgamation that scripts/setup.sh
# unpacks into third_party/. The library's symbols are hidden so that they never
# enter a program's dynamic symbol table: Qt's QSQLITE plugin keeps binding to
# the system libsqlite3.
set(SQLITE3MC_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlite3mc)
if(NOT EXISTS ${SQLITE3MC_DIR}/sqlite3.c)
  message(FATAL_ERROR "third_party/sqlite3mc is missing: run scripts/setup.sh")
endif()

add_library(sqlite3mc STATIC ${SQLITE3MC_DIR}/sqlite3.c)
target_include_directories(sqlite3mc SYSTEM PUBLIC ${SQLITE3MC_DIR})
set_target_properties(sqlite3mc PROPERTIES
  AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(sqlite3mc
  PRIVATE
    SQLITE_THREADSAFE=1
    SQLITE_DQS=0
    SQLITE_DEFAULT_FOREIGN_KEYS=0
    SQLITE_ENABLE_FTS5=0
    SQLITE_OMIT_LOAD_EXTENSION=1
    SQLITE_TEMP_STORE=2
    CODEC_TYPE=CODEC_TYPE_CHACHA20
  PUBLIC
    SQLITE_HAS_CODEC=1)
target_compile_options(sqlite3mc PRIVATE -w -O2)
if(ZEL_PRODUCT_DEBUG_INFO)
  target_compile_options(sqlite3mc PRIVATE "$<$<CONFIG:RelWithDebInfo>:${ZEL_PRODUCT_DEBUG_INFO}>")
endif()
target_link_libraries(sqlite3mc PRIVATE Threads::Threads ${CMAKE_DL_LIBS} m)
