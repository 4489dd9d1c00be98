# Packs the demo's shared assets the way the game keeps them: every file as objects/<2>/<sha1> and
# an index naming them, zipped with the index and the objects at the top (the launcher unpacks the
# archive into its assets folder).
#   cmake -DSOURCE=<folder> -DINDEX=<name> -DSTAGE=<folder> -DOUTPUT=<zip> -P AssetsArchive.cmake
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/indexes" "${STAGE}/objects")
file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
list(SORT files)
set(entries "")
foreach(name IN LISTS files)
    file(SHA1 "${SOURCE}/${name}" hash)
    file(SIZE "${SOURCE}/${name}" size)
    string(SUBSTRING "${hash}" 0 2 prefix)
    file(MAKE_DIRECTORY "${STAGE}/objects/${prefix}")
    file(COPY_FILE "${SOURCE}/${name}" "${STAGE}/objects/${prefix}/${hash}")
    list(APPEND entries "    \"${name}\": { \"hash\": \"${hash}\", \"size\": ${size} }")
endforeach()
list(JOIN entries ",\n" body)
file(WRITE "${STAGE}/indexes/${INDEX}.json" "{\n  \"objects\": {\n${body}\n  }\n}\n")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip indexes objects
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
