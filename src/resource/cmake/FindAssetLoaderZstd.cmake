# Finds libzstd (Zstandard's library) for the loader and defines the imported target
# AssetLoader::zstd. pkg-config's "libzstd" module is asked where to look when
# there is one; otherwise <zstd.h> and a library named zstd are looked for on the
# usual paths, as a static MinGW-w64 build installed under CMAKE_PREFIX_PATH
# or CMAKE_FIND_ROOT_PATH has no .pc file.
if(TARGET AssetLoader::zstd)
    set(AssetLoaderZstd_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_ASSET_LOADER_ZSTD QUIET libzstd)
endif()
find_path(AssetLoaderZstd_INCLUDE_DIR zstd.h HINTS ${PC_ASSET_LOADER_ZSTD_INCLUDE_DIRS})
find_library(AssetLoaderZstd_LIBRARY NAMES zstd libzstd zstd_static HINTS ${PC_ASSET_LOADER_ZSTD_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AssetLoaderZstd
    REQUIRED_VARS AssetLoaderZstd_LIBRARY AssetLoaderZstd_INCLUDE_DIR)
mark_as_advanced(AssetLoaderZstd_INCLUDE_DIR AssetLoaderZstd_LIBRARY)

if(AssetLoaderZstd_FOUND)
    add_library(AssetLoader::zstd UNKNOWN IMPORTED GLOBAL)
    set_target_properties(AssetLoader::zstd PROPERTIES
        IMPORTED_LOCATION "${AssetLoaderZstd_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${AssetLoaderZstd_INCLUDE_DIR}")
endif()
