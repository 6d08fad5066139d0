# Stand-ins for pieces other branches deliver; each is used only while the real
# one is missing.
set(KORVANE_SHELL_DEPS "")
set(stub_dir "${CMAKE_CURRENT_SOURCE_DIR}/stubs")
set(stub_sources "")
set(stub_includes "")


# Utility operations not yet implemented in the outside folder.
file(GLOB outside_impl "${CMAKE_SOURCE_DIR}/korvane/shell/outside/*.cpp")
set(outside_text "")
foreach(f IN LISTS outside_impl)
  file(READ "${f}" t)
  string(APPEND outside_text "${t}")
endforeach()
set(stub_defs "")
foreach(fn SetAppDataSubPath GetAppDataPath GetAppPath GetTempDirectory GetSystemDirectoryA
           GetPrivateProfileStringA GetPrivateProfileIntA WritePrivateProfileStringA WritePrivateProfileInt
           DeletePrivateProfile SplitStringByToken GetString URL32Encoding URL32Decoding LoadFileData SaveFileData
           GetComputerNameA CreateProcessA GetTopWindow EnableChildWindow)
  string(FIND "${outside_text}" "CUtilityLib::${fn}(" pos)
  if(pos EQUAL -1)
    list(APPEND stub_defs KORVANE_STUB_${fn})
  endif()
endforeach()
if(stub_defs)
  list(APPEND stub_sources "${stub_dir}/CUtilityLib_Stub_win.cpp")
endif()

if(stub_sources)
  add_library(korvane_shell_stubs STATIC ${stub_sources})
  target_compile_definitions(korvane_shell_stubs PRIVATE ${stub_defs})
  target_include_directories(korvane_shell_stubs PUBLIC "${stub_dir}")
  target_link_libraries(korvane_shell_stubs PUBLIC korvane_outside comctl32 shell32)
  list(APPEND KORVANE_SHELL_DEPS korvane_shell_stubs)
endif()
