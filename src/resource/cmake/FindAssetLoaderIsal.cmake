# Finds Intel's ISA-L (Intelligent Storage Acceleration Library) for the
# loader's CRC-32 and defines the imported target AssetLoader::isal.
# pkg-config's "libisal" module (Debian's libisal-dev ships one) is asked where
# to look when there is one; otherwise <isa-l/crc.h> (or <isa-l.h>) and a
# library named isal are looked for on the usual paths.
if(TARGET AssetLoader::isal)
    set(AssetLoaderIsal_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_ASSET_LOADER_ISAL QUIET libisal)
endif()
find_path(AssetLoaderIsal_INCLUDE_DIR NAMES isa-l/crc.h isa-l.h HINTS ${PC_ASSET_LOADER_ISAL_INCLUDE_DIRS})
find_library(AssetLoaderIsal_LIBRARY NAMES isal libisal HINTS ${PC_ASSET_LOADER_ISAL_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AssetLoaderIsal
    REQUIRED_VARS AssetLoaderIsal_LIBRARY AssetLoaderIsal_INCLUDE_DIR)
mark_as_advanced(AssetLoaderIsal_INCLUDE_DIR AssetLoaderIsal_LIBRARY)

if(AssetLoaderIsal_FOUND)
    add_library(AssetLoader::isal UNKNOWN IMPORTED GLOBAL)
    set_target_properties(AssetLoader::isal PROPERTIES
        IMPORTED_LOCATION "${AssetLoaderIsal_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${AssetLoaderIsal_INCLUDE_DIR}")
endif()
