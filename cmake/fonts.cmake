# Fonts the interface embeds, taken from the system and from scripts/setup at build time.
set(VELMAR_NOTO_DIR /usr/share/fonts/truetype/noto CACHE PATH "Folder holding NotoSans-Regular.ttf and NotoSans-SemiBold.ttf")
set(VELMAR_ICON_FONT ${PROJECT_SOURCE_DIR}/third_party/phosphor/node_modules/@phosphor-icons/web/src/regular/Phosphor.ttf
    CACHE FILEPATH "The Phosphor icon font (regular)")
set(velmar_font_files ${VELMAR_NOTO_DIR}/NotoSans-Regular.ttf ${VELMAR_NOTO_DIR}/NotoSans-SemiBold.ttf ${VELMAR_ICON_FONT})
foreach(f IN LISTS velmar_font_files)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "font ${f} is missing; run scripts/setup")
  endif()
endforeach()
list(APPEND VELMAR_EXTRA_ASSET_NAMES fonts/NotoSans-Regular.ttf fonts/NotoSans-SemiBold.ttf fonts/Phosphor.ttf)
list(APPEND VELMAR_EXTRA_ASSET_FILES ${velmar_font_files})
