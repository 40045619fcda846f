# Each folder of src/ is one library, and a target sees a folder's headers only when it links
# that library: the headers of src/FOLDER are reached as "FOLDER/..." through a folder of the
# build tree that holds one link, to src/FOLDER alone (a common include root would show every
# folder to every target). The order of the layers is checked by scripts/check-layers.
function(quillon_layer_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
