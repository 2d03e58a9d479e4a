# The program's source files, by subsystem. The domain files (standard C++ only)
# go into the library torvane_core; the Qt files (the dialogs, the desktop seam,
# the application) into torvane_gui. A new file is added to its subsystem's list
# here; the top-level CMakeLists.txt and the fuzz build both read this file.
#
# Sets TORVANE_CORE_SOURCES and TORVANE_GUI_SOURCES, as paths under
# TORVANE_SOURCE_DIR (the src folder).

set(torvane_core_common
  common/codepage.cpp
  common/texts.cpp
  common/file_io.cpp
  common/line_format.cpp
)
# The file layer's system calls: one file per platform.
if(WIN32)
  list(APPEND torvane_core_common common/file_sys_windows.cpp)
else()
  list(APPEND torvane_core_common common/file_sys_posix.cpp)
endif()
set(torvane_core_settings
  settings/integer_field.cpp
  settings/settings_store.cpp
)
set(torvane_core_refdata
  refdata/destinations.cpp
  refdata/field_rule.cpp
  refdata/product_archive.cpp
)
# The work folder and the layout of its tree: where each file lies, the
# shipment files' extensions, a shipment's fields read back from its path.
set(torvane_core_workfolder
  workfolder/parse_shipment_path.cpp
  workfolder/work_folder.cpp
)
set(torvane_core_shipment
  shipment/entry_selection.cpp
  shipment/jde_export.cpp
  shipment/list_transfer.cpp
  shipment/move_record.cpp
  shipment/new_shipment.cpp
  shipment/open_shipment.cpp
  shipment/shipment_files.cpp
  shipment/shipment_from_file.cpp
  shipment/shipment_identity.cpp
)
set(torvane_core_warehouse
  warehouse/warehouse_file.cpp
)
# The desks that share a work folder: the lock file's ranges and the journal.
set(torvane_core_desks
  desks/desk.cpp
)
set(torvane_core_serials
  serials/build_pipeline.cpp
  serials/file_register.cpp
  serials/index_build.cpp
  serials/piece_search.cpp
  serials/reserved_memory.cpp
  serials/serial_check.cpp
  serials/serial_entry.cpp
  serials/saved_index.cpp
  serials/serial_index.cpp
  serials/serial_search.cpp
  serials/shipment_walk.cpp
)
# The walk of the shipment tree: one file per platform (the portable one is
# Windows').
if(WIN32)
  list(APPEND torvane_core_serials serials/shipment_walk_portable.cpp)
else()
  list(APPEND torvane_core_serials serials/shipment_walk_posix.cpp)
endif()

set(torvane_gui_desktop
  desktop/AppContext.h
  desktop/DesktopServices.h
  desktop/HeldScans.cpp desktop/HeldScans.h
  desktop/QtText.h
  desktop/QtDesktopServices.cpp desktop/QtDesktopServices.h
)
set(torvane_gui_settings
  settings/CImpostazioniDlg.cpp settings/CImpostazioniDlg.h
)
set(torvane_gui_shipment
  shipment/CNuovaSpedizioneDLg.cpp shipment/CNuovaSpedizioneDLg.h
  shipment/CSerialList.cpp shipment/CSerialList.h
  shipment/CSpedizioneDlg.cpp shipment/CSpedizioneDlg.h
  shipment/CSpedizioneDlgUi.cpp shipment/CSpedizioneDlgUi.h shipment/CSpedizioneDlgCommands.cpp
)
set(torvane_gui_serials
  serials/CCercaSerialeDlg.cpp serials/CCercaSerialeDlg.h
  serials/CSerialEdit.cpp serials/CSerialEdit.h
)
set(torvane_gui_warehouse
  warehouse/CMagazzino.cpp warehouse/CMagazzino.h
)
# The application: start-up, the QSettings store, the launcher, the About box.
# main.cpp is the program's own and is not in the library.
set(torvane_gui_app
  app/CAboutDlg.cpp app/CAboutDlg.h
  app/CTorvaneApp.cpp app/CTorvaneApp.h
  app/CTorvaneDlg.cpp app/CTorvaneDlg.h
  app/ItalianTranslations.cpp app/ItalianTranslations.h
  app/QSettingsStore.cpp app/QSettingsStore.h
  app/Resources.cpp app/Resources.h
)

set(TORVANE_CORE_SOURCES)
foreach(sub common settings refdata workfolder shipment warehouse serials desks)
  foreach(file ${torvane_core_${sub}})
    list(APPEND TORVANE_CORE_SOURCES ${TORVANE_SOURCE_DIR}/${file})
  endforeach()
endforeach()
set(TORVANE_GUI_SOURCES)
foreach(sub desktop settings shipment warehouse serials app)
  foreach(file ${torvane_gui_${sub}})
    list(APPEND TORVANE_GUI_SOURCES ${TORVANE_SOURCE_DIR}/${file})
  endforeach()
endforeach()
