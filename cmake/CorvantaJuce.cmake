# JUCE from Debian, compiled once into the static library `corvanta_juce`.
# Every target links it, so no test program recompiles the JUCE modules.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CORVANTA_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib
  alsa freetype2 fontconfig x11 xext xinerama xrandr xcursor)

file(WRITE "${CMAKE_BINARY_DIR}/corvanta_juce_unit.cpp"
  "// JUCE modules are compiled into this library through its linked module targets.\n")
add_library(corvanta_juce STATIC "${CMAKE_BINARY_DIR}/corvanta_juce_unit.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/JackClientName.cpp")
# The JACK device's client name is read at run time, per opening thread (JackClientName.h). The
# header is forced into this library's own sources only: no other target's flags change.
target_compile_options(corvanta_juce PRIVATE -include "${CMAKE_CURRENT_LIST_DIR}/JackClientName.h")

target_link_libraries(corvanta_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_recommended_config_flags
  PUBLIC
    PkgConfig::CORVANTA_SYSTEM_LIBS
    ${CMAKE_DL_LIBS}
    pthread
    rt)

target_compile_definitions(corvanta_juce
  PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_JACK=1
    JUCE_JACK_CLIENT_NAME="Corvanta"
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_REPORT_APP_USAGE=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_APPLICATION_NAME_STRING="Corvanta"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# Re-export what the module targets give their users (definitions, include folders).
target_compile_definitions(corvanta_juce INTERFACE $<TARGET_PROPERTY:corvanta_juce,COMPILE_DEFINITIONS>)
target_include_directories(corvanta_juce INTERFACE $<TARGET_PROPERTY:corvanta_juce,INCLUDE_DIRECTORIES>)
# The module sources are system code: keep our warning flags off them.
set_target_properties(corvanta_juce PROPERTIES CXX_VISIBILITY_PRESET default)
