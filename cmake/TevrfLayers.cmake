# The layers of src/ and what each may use: a graph, not a line. A layer may use the layers its
# list names and everything those may use in turn; web and plant are siblings, neither uses the
# other. A file may include headers of its own layer and of the layers it may use; a layer's
# library links only layers it may use, and only those whose headers it includes.
set(TEVRF_LAYERS base link protocol engine services model session plant web gui app)
set(TEVRF_USES_base "")
set(TEVRF_USES_link base)
set(TEVRF_USES_protocol link)
set(TEVRF_USES_engine protocol)
set(TEVRF_USES_services engine)
set(TEVRF_USES_model services)
set(TEVRF_USES_session model)
set(TEVRF_USES_plant session)
set(TEVRF_USES_web session)
set(TEVRF_USES_gui web plant)
set(TEVRF_USES_app gui)

# Sets `out` to every layer that `layer` may use, directly or through the layers it names.
function(tevrf_layer_reach layer out)
    set(reach "")
    set(todo ${TEVRF_USES_${layer}})
    while(todo)
        list(POP_FRONT todo next)
        if(NOT next IN_LIST reach)
            list(APPEND reach ${next})
            list(APPEND todo ${TEVRF_USES_${next}})
        endif()
    endwhile()
    set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Runs CheckLayers.cmake (the includes and the links between the layer libraries) whenever a
# source file of a layer or a link between the layers changes, and makes every layer library wait
# for it, so an include or a link that breaks the graph fails the build.
function(tevrf_layer_check source_dir)
    set(sources "")
    foreach(layer IN LISTS TEVRF_LAYERS)
        file(GLOB layer_sources CONFIGURE_DEPENDS ${source_dir}/${layer}/*.h ${source_dir}/${layer}/*.cpp)
        list(APPEND sources ${layer_sources})
    endforeach()
    set(links ${CMAKE_CURRENT_BINARY_DIR}/layer_links.cmake)
    set_property(GLOBAL PROPERTY TEVRF_LAYER_LINKS_FILE ${links})
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_check.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DTEVRF_SOURCE_DIR=${source_dir} -DTEVRF_LINKS_FILE=${links}
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${sources} ${links} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake ${PROJECT_SOURCE_DIR}/cmake/TevrfLayers.cmake
        COMMENT "Checking that includes and links keep to the layers"
        VERBATIM)
    add_custom_target(layer_check DEPENDS ${stamp})
    # Once every target of the folder is defined, whatever linked them: the links between them.
    # (A deferred call reads its arguments when it runs: the path goes in as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tevrf_write_layer_links [[${links}]])")
endfunction()

# Marks `target` as a library of `layer`, whose links the check reads.
function(tevrf_layer_library target layer)
    if(NOT layer IN_LIST TEVRF_LAYERS)
        message(FATAL_ERROR "${target}: ${layer} is no layer (${TEVRF_LAYERS})")
    endif()
    set_property(TARGET ${target} PROPERTY TEVRF_LAYER ${layer})
    set_property(GLOBAL APPEND PROPERTY TEVRF_LAYER_LIBRARIES ${target})
endfunction()

# Writes the links between the layer libraries to `file` as `TEVRF_LAYER_LINKS`, one entry
# "layer library used-layer used-library" (blank-separated) per link; rewritten only when they changed.
function(tevrf_write_layer_links file)
    get_property(libraries GLOBAL PROPERTY TEVRF_LAYER_LIBRARIES)
    set(entries "")
    foreach(library IN LISTS libraries)
        get_target_property(layer ${library} TEVRF_LAYER)
        get_target_property(deps ${library} LINK_LIBRARIES)
        if(NOT deps)
            continue()
        endif()
        foreach(dep IN LISTS deps)
            # Links made from another folder come as "::@(folder);dep;::@".
            if(TARGET ${dep} AND dep IN_LIST libraries)
                get_target_property(dep_layer ${dep} TEVRF_LAYER)
                list(APPEND entries "${layer} ${library} ${dep_layer} ${dep}")
            endif()
        endforeach()
    endforeach()
    list(JOIN entries "\"\n    \"" text)
    set(content "# Made by the build from the layer libraries' links.\nset(TEVRF_LAYER_LINKS\n    \"${text}\")\n")
    if(EXISTS ${file})
        file(READ ${file} old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE ${file} "${content}")
endfunction()
