# One static library per folder of app/: each responsibility builds and is
# tested on its own, and libApp.so takes every area whole.
function(orvel_area NAME)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB SRC CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${NAME} STATIC ${SRC})
  target_link_libraries(${NAME} PUBLIC orvel_base ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVEL_AREAS ${NAME})
endfunction()
