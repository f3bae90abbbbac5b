# What the About box shows about its maker: addresses and a name set when the program is built.
# The defaults name no one; an empty address hides its button.
set(KVX_ABOUT_AUTHOR_NAME "The Korvexambler developers" CACHE STRING "Author named in the About box")
set(KVX_ABOUT_AUTHOR_EMAIL "" CACHE STRING "E-mail address of the About box's first mail button")
set(KVX_ABOUT_ALTERNATIVE_EMAIL "" CACHE STRING "E-mail address of the About box's second mail button")
set(KVX_ABOUT_SITE "" CACHE STRING "Web site of the About box's site button")
set(KVX_ABOUT_MIRROR_SITE "" CACHE STRING "Web site of the About box's mirror button")

# "May  8 2011" and "02:52:29" in UTC (SOURCE_DATE_EPOCH, when set, makes builds repeat).
string(TIMESTAMP kvx_month "%b" UTC)
string(TIMESTAMP kvx_day "%d" UTC)
string(TIMESTAMP kvx_year "%Y" UTC)
string(TIMESTAMP KVX_ABOUT_BUILD_TIME "%H:%M:%S" UTC)
string(REGEX REPLACE "^0" " " kvx_day "${kvx_day}")
set(KVX_ABOUT_BUILD_DATE "${kvx_month} ${kvx_day} ${kvx_year}")

function(kvx_about_definitions source)
    set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS
        "KVX_ABOUT_AUTHOR_NAME=\"${KVX_ABOUT_AUTHOR_NAME}\";KVX_ABOUT_AUTHOR_EMAIL=\"${KVX_ABOUT_AUTHOR_EMAIL}\";KVX_ABOUT_ALTERNATIVE_EMAIL=\"${KVX_ABOUT_ALTERNATIVE_EMAIL}\";KVX_ABOUT_SITE=\"${KVX_ABOUT_SITE}\";KVX_ABOUT_MIRROR_SITE=\"${KVX_ABOUT_MIRROR_SITE}\";KVX_ABOUT_BUILD_DATE=\"${KVX_ABOUT_BUILD_DATE}\";KVX_ABOUT_BUILD_TIME=\"${KVX_ABOUT_BUILD_TIME}\"")
endfunction()
