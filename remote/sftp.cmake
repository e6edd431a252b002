# The SFTP store, until it joins the remote mirrors' library
# (salvenda_remote): libcurl's SFTP, through its libssh2 backend.
find_package(CURL REQUIRED)
add_library(salvenda_remote_sftp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remotestore.h
  ${CMAKE_CURRENT_LIST_DIR}/sftpstore.h
  ${CMAKE_CURRENT_LIST_DIR}/sftpstore.cpp)
target_include_directories(salvenda_remote_sftp PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(salvenda_remote_sftp PUBLIC salvenda_platform PRIVATE CURL::libcurl)
