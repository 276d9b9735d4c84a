# Finds libdeflate for the loader and defines the imported target
# AssetLoader::libdeflate. pkg-config's "libdeflate" module (Debian ships one)
# is asked where to look when there is one; otherwise <libdeflate.h> and a
# library named deflate (libdeflate's own MinGW-w64 makefile calls the static
# one libdeflatestatic) are looked for on the usual paths.
if(TARGET AssetLoader::libdeflate)
    set(AssetLoaderLibdeflate_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_ASSET_LOADER_LIBDEFLATE QUIET libdeflate)
endif()
find_path(AssetLoaderLibdeflate_INCLUDE_DIR libdeflate.h HINTS ${PC_ASSET_LOADER_LIBDEFLATE_INCLUDE_DIRS})
find_library(AssetLoaderLibdeflate_LIBRARY NAMES deflate libdeflate deflatestatic libdeflatestatic
    HINTS ${PC_ASSET_LOADER_LIBDEFLATE_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AssetLoaderLibdeflate
    REQUIRED_VARS AssetLoaderLibdeflate_LIBRARY AssetLoaderLibdeflate_INCLUDE_DIR)
mark_as_advanced(AssetLoaderLibdeflate_INCLUDE_DIR AssetLoaderLibdeflate_LIBRARY)

if(AssetLoaderLibdeflate_FOUND)
    add_library(AssetLoader::libdeflate UNKNOWN IMPORTED GLOBAL)
    set_target_properties(AssetLoader::libdeflate PROPERTIES
        IMPORTED_LOCATION "${AssetLoaderLibdeflate_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${AssetLoaderLibdeflate_INCLUDE_DIR}")
endif()
