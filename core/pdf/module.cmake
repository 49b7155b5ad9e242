# The PDF engine binding loads libpdfium.so at run time.
target_link_libraries(velmar_core PUBLIC ${CMAKE_DL_LIBS})
