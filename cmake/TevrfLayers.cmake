# The layers of src/, from the bottom up. Each folder is one library that links only the layers
# below it; a file may include headers of its own layer and of the layers below, never above.
set(TEVRF_LAYERS base link protocol engine services model session plant web gui app)

# Runs the include check of CheckLayers.cmake whenever a source file of a layer changes, and makes
# every layer library wait for it, so an include that runs up the layers fails the build.
function(tevrf_layer_check source_dir)
    set(sources "")
    foreach(layer IN LISTS TEVRF_LAYERS)
        file(GLOB layer_sources CONFIGURE_DEPENDS ${source_dir}/${layer}/*.h ${source_dir}/${layer}/*.cpp)
        list(APPEND sources ${layer_sources})
    endforeach()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_check.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DTEVRF_SOURCE_DIR=${source_dir} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake ${PROJECT_SOURCE_DIR}/cmake/TevrfLayers.cmake
        COMMENT "Checking that includes run only down the layers"
        VERBATIM)
    add_custom_target(layer_check DEPENDS ${stamp})
endfunction()
