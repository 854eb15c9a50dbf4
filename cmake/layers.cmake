# The libraries are layers, each above the ones it may use: fs < data < export < gui, and
# the tools and tests above all. A library's include path holds its own headers only, each
# as "<layer>/<name>.h" through a forwarding header in the build tree, so that a header of a
# higher layer is not found from a lower one: the layer order is kept by the compiler, not
# by care. A library reaches the layers below through the libraries it links.
function(lumivo_layer_headers target layer)
  set(root "${CMAKE_BINARY_DIR}/layers/${layer}")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${layer}/*.h")
  set(wanted)
  foreach(header IN LISTS headers)
    get_filename_component(name "${header}" NAME)
    list(APPEND wanted "${root}/${layer}/${name}")
    # Written only when it changes, so that a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT "${root}/${layer}/${name}" CONTENT "#include \"${header}\"\n" @ONLY)
  endforeach()
  # A header removed from the sources is gone from the layer too.
  file(GLOB forwarded "${root}/${layer}/*.h")
  foreach(header IN LISTS forwarded)
    if(NOT header IN_LIST wanted)
      file(REMOVE "${header}")
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
