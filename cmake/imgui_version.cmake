# The one Dear ImGui version the interface is written for (Debian 12's libimgui-dev, 1.86).
# Three groups of files reach past the toolkit's stable API, and are what must be checked
# on another version:
# - its private edit state of a text field (ImGuiInputTextState: Stb.cursor, the selection,
#   CursorAnim; GImGui->InputTextState): app/widgets/reading_text.cpp,
#   app/widgets/wrapped_text.cpp, app/widgets/key_events.cpp,
#   app/screens/settings/settings_ui.cpp, app/viewer/viewer_ui.cpp. Later versions move
#   the stb state behind a pointer and change its fields.
# - the key map of 1.86 (io.KeyMap[ImGuiKey_*], io.KeysDown, io.KeysDownDuration,
#   io.NavInputsDownDuration): app/widgets/key_events.cpp, app/widgets/focus.cpp,
#   app/widgets/reading_text.cpp, app/widgets/wrapped_text.cpp, app/viewer/viewer_screen.cpp,
#   app/screens/text_translate/text_translate_ui.cpp. From 1.87 keys are named ImGuiKey
#   values fed through io.AddKeyEvent, and the arrays are gone.
# - the font atlas's custom rectangles (AddCustomRectRegular, GetCustomRectByIndex,
#   CalcCustomRectUV) that shaped glyphs are drawn from: app/theme/fonts.cpp. Later
#   versions build the atlas on demand and replace these calls.
# Other internals read (GImGui's frame count, item flags, dim ratio) sit beside these in
# app/app/app.cpp, app/widgets/focus.cpp, kit.cpp and record.cpp. The build stops on any
# other version.
set(VELMAR_IMGUI_PINNED 18600)

include(${CMAKE_CURRENT_LIST_DIR}/read_define.cmake)

function(velmar_check_imgui_version header)
  velmar_read_define(${header} IMGUI_VERSION_NUM number libimgui-dev)
  if(NOT "${number}" STREQUAL VELMAR_IMGUI_PINNED)
    message(FATAL_ERROR "Dear ImGui ${number} found in ${header}, not ${VELMAR_IMGUI_PINNED}, whose private edit state, key map and atlas calls the files named in cmake/imgui_version.cmake use: check each against this version, then change VELMAR_IMGUI_PINNED there.")
  endif()
endfunction()
