# lumivo_add_table_resource(TARGET NAME TABLE PREFIX)
# Embeds TABLE into TARGET as the resource PREFIX/tarnhold_export_cz.csv, so that
# load_embedded_base_rows(":PREFIX") reads it. The table is stored uncompressed, so that the
# reader parses it where it lies in the program's image, with neither an inflated copy nor a
# copy of that (the release archive compresses the program anyway). It is written straight
# into an object file (rcc's two passes) rather than into a C++ array of tens of megabytes
# for the compiler to parse. A static library hands the object on to every program linked
# with it: nothing in the object is referenced by name, so from an archive the linker would
# drop it.
function(lumivo_add_table_resource target name table prefix)
  set(qrc "${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc")
  file(CONFIGURE OUTPUT "${qrc}" CONTENT [[<RCC>
  <qresource prefix="@prefix@">
    <file alias="tarnhold_export_cz.csv">@table@</file>
  </qresource>
</RCC>
]] @ONLY)
  qt_add_big_resources(objects "${qrc}" OPTIONS --no-compress)
  set_source_files_properties(${objects} PROPERTIES GENERATED TRUE EXTERNAL_OBJECT TRUE)
  add_custom_target(${name}_object DEPENDS ${objects})
  add_dependencies(${target} ${name}_object)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${target} INTERFACE ${objects})
  else()
    target_link_libraries(${target} PRIVATE ${objects})
  endif()
endfunction()
