# Finds SFML 3 (an install picked with SFML_DIR or CMAKE_PREFIX_PATH), else
# SFML 2.5 or a later 2.x, and gives both generations the same four targets to
# link: sfml_graphics, sfml_window, sfml_audio and sfml_system.

find_package(SFML 3 COMPONENTS Graphics Window Audio System CONFIG QUIET)
if(SFML_FOUND)
    set(_sfml_targets SFML::Graphics SFML::Window SFML::Audio SFML::System)
else()
    find_package(SFML 2.5 COMPONENTS graphics window audio system CONFIG REQUIRED)
    set(_sfml_targets sfml-graphics sfml-window sfml-audio sfml-system)
endif()
message(STATUS "Using SFML ${SFML_VERSION} from ${SFML_DIR}")
set(ASSET_DEMO_SFML_MAJOR ${SFML_VERSION_MAJOR} CACHE INTERNAL "The SFML generation the build uses")

foreach(_component graphics window audio system)
    list(POP_FRONT _sfml_targets _target)
    add_library(sfml_${_component} INTERFACE)
    target_link_libraries(sfml_${_component} INTERFACE ${_target})
endforeach()

# A source-built SFML 3 has no RPATH of its own, and the RUNPATH that CMake
# gives our programs in the build tree is not searched for the libraries that
# SFML's loads in turn (graphics loads window). An old-style RPATH is, so
# the programs run as they are, with no LD_LIBRARY_PATH.
if(SFML_VERSION_MAJOR GREATER_EQUAL 3)
    target_link_options(sfml_system INTERFACE LINKER:--disable-new-dtags)
    foreach(_component graphics window audio)
        target_link_libraries(sfml_${_component} INTERFACE sfml_system)
    endforeach()
endif()
