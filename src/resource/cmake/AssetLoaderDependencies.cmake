# The libraries the loader links, found the way each one ships: CMake's own
# modules for zlib (ZLIB::ZLIB), libbz2 and liblzma; the library's own CMake
# package where it installs one (Debian's libzstd-dev does), pkg-config's
# module otherwise (minizip, libdeflate 1.14). Each but zlib gets a global
# name of the loader's, AssetLoader::minizip, ::libdeflate, ::bzip2, ::lzma
# and ::zstd, which the loader, asset-tool, the tests and the benchmark link.
#
# The loader's CMakeLists.txt includes this file, and so does the installed
# package's config, so that a game links the libraries the loader was built
# against. asset_loader_find_mode (REQUIRED, QUIET or empty) is passed to
# every search; the names of libraries not found are left in
# asset_loader_missing.

find_package(PkgConfig ${asset_loader_find_mode})

# AssetLoader::NAME, linking the targets that follow. The first one found
# keeps the name: a second inclusion, from another folder, changes nothing.
function(asset_loader_name name)
    if(NOT TARGET AssetLoader::${name})
        add_library(AssetLoader::${name} INTERFACE IMPORTED GLOBAL)
        set_target_properties(AssetLoader::${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARGN}")
    endif()
endfunction()

# AssetLoader::NAME from pkg-config's MODULE.
function(asset_loader_pkg name module)
    if(NOT PKG_CONFIG_FOUND)
        return()
    endif()
    pkg_check_modules(AssetLoader_${name} ${asset_loader_find_mode} IMPORTED_TARGET ${module})
    if(AssetLoader_${name}_FOUND)
        asset_loader_name(${name} PkgConfig::AssetLoader_${name})
    endif()
endfunction()

# AssetLoader::NAME from the CMake package PACKAGE where it is installed, its
# shared library preferred as a linker would (the targets follow MODULE, the
# shared one first); from pkg-config's MODULE otherwise.
function(asset_loader_package_or_pkg name package module)
    find_package(${package} CONFIG QUIET)
    foreach(target IN LISTS ARGN)
        if(TARGET ${target})
            asset_loader_name(${name} ${target})
            return()
        endif()
    endforeach()
    asset_loader_pkg(${name} ${module})
endfunction()

find_package(ZLIB ${asset_loader_find_mode})
find_package(BZip2 ${asset_loader_find_mode})
find_package(LibLZMA ${asset_loader_find_mode})

asset_loader_pkg(minizip minizip)
if(TARGET AssetLoader::minizip AND TARGET ZLIB::ZLIB)
    # A static minizip does not bring zlib along.
    set_property(TARGET AssetLoader::minizip APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endif()
asset_loader_package_or_pkg(libdeflate libdeflate libdeflate
    libdeflate::libdeflate_shared libdeflate::libdeflate_static)
asset_loader_package_or_pkg(zstd zstd libzstd zstd::libzstd_shared zstd::libzstd_static)
if(TARGET BZip2::BZip2)
    asset_loader_name(bzip2 BZip2::BZip2)
endif()
if(TARGET LibLZMA::LibLZMA)
    asset_loader_name(lzma LibLZMA::LibLZMA)
    # A static liblzma on Windows wants LZMA_API_STATIC where <lzma.h> is
    # included, or its functions are taken for a DLL's imports.
    if(WIN32 AND LIBLZMA_LIBRARY MATCHES "\\.a$" AND NOT LIBLZMA_LIBRARY MATCHES "\\.dll\\.a$")
        set_property(TARGET AssetLoader::lzma APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
    endif()
endif()

set(asset_loader_missing "")
if(NOT TARGET ZLIB::ZLIB)
    list(APPEND asset_loader_missing zlib)
endif()
foreach(name IN ITEMS minizip libdeflate bzip2 lzma zstd)
    if(NOT TARGET AssetLoader::${name})
        list(APPEND asset_loader_missing ${name})
    endif()
endforeach()
