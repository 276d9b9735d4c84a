# Finds minizip 1.x (zlib's contrib/minizip) for the loader and defines the
# imported target AssetLoader::minizip (which brings zlib along: call
# find_package(ZLIB) first). pkg-config's "minizip" module is asked where to
# look when there is one; otherwise <minizip/unzip.h> and a library named
# minizip are looked for on the usual paths, as a static MinGW-w64 build
# installed under CMAKE_PREFIX_PATH or CMAKE_FIND_ROOT_PATH has no .pc file.
if(TARGET AssetLoader::minizip)
    set(AssetLoaderMinizip_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_ASSET_LOADER_MINIZIP QUIET minizip)
endif()
# The .pc file names the folder holding unzip.h; the loader includes <minizip/unzip.h>.
set(_asset_loader_hints "")
foreach(dir IN LISTS PC_ASSET_LOADER_MINIZIP_INCLUDE_DIRS)
    get_filename_component(parent "${dir}" DIRECTORY)
    list(APPEND _asset_loader_hints "${parent}")
endforeach()
find_path(AssetLoaderMinizip_INCLUDE_DIR minizip/unzip.h HINTS ${_asset_loader_hints})
find_library(AssetLoaderMinizip_LIBRARY NAMES minizip HINTS ${PC_ASSET_LOADER_MINIZIP_LIBRARY_DIRS})
unset(_asset_loader_hints)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AssetLoaderMinizip
    REQUIRED_VARS AssetLoaderMinizip_LIBRARY AssetLoaderMinizip_INCLUDE_DIR ZLIB_FOUND)
mark_as_advanced(AssetLoaderMinizip_INCLUDE_DIR AssetLoaderMinizip_LIBRARY)

if(AssetLoaderMinizip_FOUND)
    add_library(AssetLoader::minizip UNKNOWN IMPORTED GLOBAL)
    set_target_properties(AssetLoader::minizip PROPERTIES
        IMPORTED_LOCATION "${AssetLoaderMinizip_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${AssetLoaderMinizip_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${ZLIB_LIBRARIES}")
endif()
