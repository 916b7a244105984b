# Build-time shader compilation for components that own GLSL shaders.
#
# orvo_gpu_shaders(<target> FILES <glsl files...>)
#
# Each file (.comp, .vert or .frag) is compiled by glslc into SPIR-V, checked by
# spirv-val and reflected by spirv-cross; the SPIR-V and its binding table are
# compiled into <target> as an orvo::gpu::ShaderSource named after the file
# ("tone.comp" -> tone_comp). A file that holds several entry points lists them
# on a line "// entries: a b c"; each is compiled on its own with ORVO_ENTRY_<a>
# defined and becomes <file>_<entry> ("layer_composite.comp" entry "premultiply"
# -> layer_composite_comp_premultiply). C++ reaches one with
# ORVO_GPU_SHADER(name) from "gpu/shader_source.h". Shaders include shared
# GLSL by its path below src/ (#include "gpu/shaders/exact_f32.glsl").
include_guard(GLOBAL)

find_program(ORVO_GLSLC glslc REQUIRED)
find_program(ORVO_SPIRV_VAL spirv-val REQUIRED)
find_program(ORVO_SPIRV_CROSS spirv-cross REQUIRED)
set(ORVO_GPU_SHADER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/shaders/reflect.cmake CACHE INTERNAL "shader reflection script")

function(orvo_gpu_shaders target)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/gpu_shaders)
  file(MAKE_DIRECTORY ${outdir})
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(fname ${abs} NAME)
    get_filename_component(ext ${abs} LAST_EXT)
    string(SUBSTRING ${ext} 1 -1 stage)
    if(NOT stage MATCHES "^(comp|vert|frag)$")
      message(FATAL_ERROR "orvo_gpu_shaders: ${fname}: unknown shader stage '${stage}'")
    endif()
    string(REGEX REPLACE "[^A-Za-z0-9_]" "_" base ${fname})
    file(STRINGS ${abs} entry_lines REGEX "^// entries:")
    set(entries "")
    if(entry_lines)
      list(GET entry_lines 0 line)
      string(REGEX REPLACE "^// entries:[ ]*" "" line "${line}")
      string(REGEX REPLACE "[ ]+" ";" entries "${line}")
    endif()
    if(NOT entries)
      set(entries "-")
    endif()
    foreach(entry IN LISTS entries)
      if(entry STREQUAL "-")
        set(sym ${base})
        set(entry_name main)
        set(defines "")
      else()
        set(sym ${base}_${entry})
        set(entry_name ${entry})
        set(defines -DORVO_ENTRY_${entry}=1)
      endif()
      set(spv ${outdir}/${sym}.spv)
      set(json ${outdir}/${sym}.json)
      set(cpp ${outdir}/${sym}.cpp)
      add_custom_command(
        OUTPUT ${cpp}
        COMMAND ${ORVO_GLSLC} --target-env=vulkan1.2 -fshader-stage=${stage} -O ${defines}
                -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${PROJECT_SOURCE_DIR}/src -MD -MF ${spv}.d -MT ${cpp} ${abs} -o ${spv}
        COMMAND ${ORVO_SPIRV_VAL} --target-env vulkan1.2 ${spv}
        COMMAND ${ORVO_SPIRV_CROSS} ${spv} --reflect --output ${json}
        COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DJSON=${json} -DOUT=${cpp} -DSYMBOL=${sym}
                -DENTRY=${entry_name} -DSTAGE=${stage} -DSOURCE=${fname} -P ${ORVO_GPU_SHADER_SCRIPT}
        DEPENDS ${abs} ${ORVO_GPU_SHADER_SCRIPT}
        DEPFILE ${spv}.d
        COMMENT "Compiling shader ${fname} (${entry_name})"
        VERBATIM)
      target_sources(${target} PRIVATE ${cpp})
    endforeach()
  endforeach()
endfunction()
