# Finds liblzma (xz's library) for the loader and defines the imported target
# AssetLoader::lzma. pkg-config's "liblzma" module is asked where to look when
# there is one; otherwise <lzma.h> and a library named lzma are looked for on the
# usual paths, as a static MinGW-w64 build installed under CMAKE_PREFIX_PATH
# or CMAKE_FIND_ROOT_PATH has no .pc file.
if(TARGET AssetLoader::lzma)
    set(AssetLoaderLzma_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_ASSET_LOADER_LZMA QUIET liblzma)
endif()
find_path(AssetLoaderLzma_INCLUDE_DIR lzma.h HINTS ${PC_ASSET_LOADER_LZMA_INCLUDE_DIRS})
find_library(AssetLoaderLzma_LIBRARY NAMES lzma liblzma HINTS ${PC_ASSET_LOADER_LZMA_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AssetLoaderLzma
    REQUIRED_VARS AssetLoaderLzma_LIBRARY AssetLoaderLzma_INCLUDE_DIR)
mark_as_advanced(AssetLoaderLzma_INCLUDE_DIR AssetLoaderLzma_LIBRARY)

if(AssetLoaderLzma_FOUND)
    add_library(AssetLoader::lzma UNKNOWN IMPORTED GLOBAL)
    set_target_properties(AssetLoader::lzma PROPERTIES
        IMPORTED_LOCATION "${AssetLoaderLzma_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${AssetLoaderLzma_INCLUDE_DIR}")
    # A static liblzma on Windows wants LZMA_API_STATIC where <lzma.h> is
    # included, or its functions are taken for a DLL's imports.
    if(WIN32 AND AssetLoaderLzma_LIBRARY MATCHES "\\.a$")
        set_target_properties(AssetLoader::lzma PROPERTIES INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
    endif()
endif()
