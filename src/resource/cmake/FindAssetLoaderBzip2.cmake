# Finds libbz2 (bzip2's library) for the loader and defines the imported target
# AssetLoader::bzip2. pkg-config's "bzip2" module is asked where to look when
# there is one; otherwise <bzlib.h> and a library named bz2 are looked for on the
# usual paths, as a static MinGW-w64 build installed under CMAKE_PREFIX_PATH
# or CMAKE_FIND_ROOT_PATH has no .pc file.
if(TARGET AssetLoader::bzip2)
    set(AssetLoaderBzip2_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_ASSET_LOADER_BZIP2 QUIET bzip2)
endif()
find_path(AssetLoaderBzip2_INCLUDE_DIR bzlib.h HINTS ${PC_ASSET_LOADER_BZIP2_INCLUDE_DIRS})
find_library(AssetLoaderBzip2_LIBRARY NAMES bz2 libbz2 HINTS ${PC_ASSET_LOADER_BZIP2_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AssetLoaderBzip2
    REQUIRED_VARS AssetLoaderBzip2_LIBRARY AssetLoaderBzip2_INCLUDE_DIR)
mark_as_advanced(AssetLoaderBzip2_INCLUDE_DIR AssetLoaderBzip2_LIBRARY)

if(AssetLoaderBzip2_FOUND)
    add_library(AssetLoader::bzip2 UNKNOWN IMPORTED GLOBAL)
    set_target_properties(AssetLoader::bzip2 PROPERTIES
        IMPORTED_LOCATION "${AssetLoaderBzip2_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${AssetLoaderBzip2_INCLUDE_DIR}")
endif()
