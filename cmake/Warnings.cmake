# project_warnings: the warning flags everything here is built with (the loader
# in src/resource sets its own, so that it builds without this file).
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    $<$<BOOL:${ASSET_DEMO_WERROR}>:-Werror>)
