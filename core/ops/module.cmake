# The watermark's text widths: the standard Helvetica metrics, taken at build time from a
# metric-compatible AFM (Nimbus Sans of fonts-urw-base35).
set(VELMAR_HELVETICA_AFM /usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm
    CACHE FILEPATH "AFM file with the metrics of the standard Helvetica font")
if(NOT EXISTS ${VELMAR_HELVETICA_AFM})
  message(FATAL_ERROR "font metrics ${VELMAR_HELVETICA_AFM} are missing; run scripts/setup")
endif()
set(helvetica_inc ${CMAKE_CURRENT_BINARY_DIR}/generated/core/ops/helvetica_widths.inc)
add_custom_command(OUTPUT ${helvetica_inc}
  COMMAND ${CMAKE_COMMAND} -DAFM=${VELMAR_HELVETICA_AFM} -DOUT=${helvetica_inc} -P ${PROJECT_SOURCE_DIR}/cmake/afm_widths.cmake
  DEPENDS ${VELMAR_HELVETICA_AFM} ${PROJECT_SOURCE_DIR}/cmake/afm_widths.cmake
  COMMENT "Generating the Helvetica width table")
target_sources(velmar_core PRIVATE ${helvetica_inc})
target_include_directories(velmar_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
