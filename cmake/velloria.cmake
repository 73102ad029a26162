# Sources are collected by folder so that new files need no edits here.
function(vel_collect_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vel_qt_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QString> <QtCore/QByteArray> <QtCore/QObject> <QtCore/QList>
    <memory> <string> <string_view> <vector> <functional> <optional>)
endfunction()

# Test programs share gtest's and Qt's headers precompiled; the widget programs add the widget and QTest
# headers most of their files include.
function(vel_test_pch target widgets)
  set(headers <gtest/gtest.h> <QtCore/QString> <QtCore/QByteArray> <QtCore/QObject> <QtCore/QList>
    <QtCore/QDir> <QtGui/QImage> <QtGui/QPainter> <QtGui/QPainterPath>
    <cmath> <memory> <string> <vector> <functional> <optional>)
  if(widgets)
    list(APPEND headers <QtWidgets/QWidget> <QtWidgets/QApplication> <QtTest/QTest>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# The configured origins of the servers reach only this one file (in the calling directory), so that
# changing one rebuilds one file.
function(vel_endpoint_defaults file)
  set_source_files_properties(${file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON COMPILE_DEFINITIONS
    "VEL_DEFAULT_BACKEND_ORIGIN=\"${VEL_BACKEND_ORIGIN}\";VEL_DEFAULT_AUTH_SERVER_ORIGIN=\"${VEL_AUTH_SERVER_ORIGIN}\";VEL_DEFAULT_RELEASE_ORIGIN=\"${VEL_RELEASE_ORIGIN}\";VEL_DEFAULT_MANIFEST_ORIGIN=\"${VEL_MANIFEST_ORIGIN}\";VEL_DEFAULT_FONTS_ORIGIN=\"${VEL_FONTS_ORIGIN}\"")
endfunction()
