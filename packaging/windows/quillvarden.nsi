; The Windows installer of 羽岚 Quillvarden, built by scripts/package-windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=<folder> -DICON=<.ico>
;            -DOUTFILE=<setup.exe> -DINSTALLED_KB=<n> quillvarden.nsi
; STAGE holds quillvarden.exe, its DLLs and web/.
;
; One install per user, without administrator rights: the program keeps its
; quarantine, trust list and history beside itself, so its folder must be the user's.
; Silent use: setup.exe /S installs or upgrades; Uninstall.exe /S keeps the user's
; data, Uninstall.exe /S /REMOVEDATA removes it as well.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!macro REQUIRE_DEFINE name
  !ifndef ${name}
    !error "${name} is not defined: build this with scripts/package-windows.sh"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE STAGE
!insertmacro REQUIRE_DEFINE ICON
!insertmacro REQUIRE_DEFINE OUTFILE
!insertmacro REQUIRE_DEFINE INSTALLED_KB

!define APP_NAME "羽岚 Quillvarden"
!define APP_EXE "quillvarden.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillvarden"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Quillvarden"
!define SHORTCUT "$SMPROGRAMS\羽岚 Quillvarden.lnk"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillvarden"
; An upgrade goes where the first install went, even when the user chose another folder.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "立即启动羽岚"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${APP_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Quillvarden"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Quillvarden"

; A running copy holds its files open. It is asked to end first (--exit waits up to
; 15 s for it); a copy too old to know --exit may start a window instead, so the wait
; is bounded, and whatever still runs after it is ended by force.
!macro DEFINE_STOP_RUNNING_COPY prefix
Function ${prefix}StopRunningCopy
  IfFileExists "$INSTDIR\${APP_EXE}" 0 stopped
  DetailPrint "正在关闭正在运行的羽岚……"
  StrCpy $R0 '"$INSTDIR\${APP_EXE}" --exit'
  System::Alloc 104          ; STARTUPINFOW (x64), zero-filled
  Pop $R1
  System::Call "*$R1(i 104)"
  System::Alloc 24           ; PROCESS_INFORMATION
  Pop $R2
  System::Call 'kernel32::CreateProcessW(p 0, w R0, p 0, p 0, i 0, i 0, p 0, w "$INSTDIR", p R1, p R2) i .R3'
  ${If} $R3 <> 0
    System::Call "*$R2(p .R4, p .R5)"
    System::Call 'kernel32::WaitForSingleObject(p R4, i 20000) i .R6'
    System::Call 'kernel32::CloseHandle(p R4)'
    System::Call 'kernel32::CloseHandle(p R5)'
  ${EndIf}
  System::Free $R1
  System::Free $R2
  nsExec::Exec 'taskkill /F /IM ${APP_EXE}'
  Pop $R0
  ; A process ended by force lets go of its files a moment later.
  Sleep 500
stopped:
FunctionEnd
!macroend
!insertmacro DEFINE_STOP_RUNNING_COPY ""
!insertmacro DEFINE_STOP_RUNNING_COPY "un."

Section "羽岚 Quillvarden（必需）" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call StopRunningCopy

  ; Program files only: the quarantine, trust list, history, event log, token and the
  ; user's own rules, signatures and models beside them are left as they are.
  ; A new version's page must not load an old version's leftover scripts.
  RMDir /r "$INSTDIR\web"
  Delete "$INSTDIR\*.dll"
  File "${STAGE}/${APP_EXE}"
  File "${STAGE}/*.dll"
  File /r "${STAGE}/web"
  ; The program reads the user's own libraries and models from these at start.
  CreateDirectory "$INSTDIR\rules"
  CreateDirectory "$INSTDIR\signatures"
  CreateDirectory "$INSTDIR\models"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "羽岚 Quillvarden Antivirus"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quillvarden"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_KB}

  ; Written again by the next section when it is chosen; gone when it is not.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
SectionEnd

Section "登录时启动（只显示托盘图标）" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${APP_EXE}" --background'
SectionEnd

Function .onInit
  SetShellVarContext current
  ; An upgrade keeps the user's choice: start at login stays off when it was switched off.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    ClearErrors
    ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} ${Errors}
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ; Only a folder this installer made is cleaned: never whatever $INSTDIR might name.
  IfFileExists "$INSTDIR\${UNINSTALLER}" +3 0
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR 中没有羽岚，卸载已取消。" /SD IDOK
    Abort

  ; The user's data stays unless they say otherwise: the quarantine may hold the only
  ; copy of a file they want back. Silent uninstalls keep it unless /REMOVEDATA is given.
  StrCpy $R9 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    StrCpy $R9 1
  ${Else}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 \
      "是否保留隔离区、信任列表和扫描历史？$\r$\n$\r$\n保留时，你自己添加的规则、签名和模型也一并保留，重新安装羽岚后可继续使用；不保留则永久删除这些数据，隔离区中的文件将无法恢复。" \
      /SD IDYES IDYES keep
    StrCpy $R9 1
  keep:
  ${EndIf}

  Call un.StopRunningCopy

  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\web"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The window's browser cache, not the user's data.
  RMDir /r "$LOCALAPPDATA\Quillvarden\EBWebView"
  RMDir "$LOCALAPPDATA\Quillvarden"

  ${If} $R9 = 1
    RMDir /r "$INSTDIR\quarantine"
    RMDir /r "$INSTDIR\rules"
    RMDir /r "$INSTDIR\signatures"
    RMDir /r "$INSTDIR\models"
    RMDir /r "$INSTDIR\logs"
    Delete "$INSTDIR\trustlist.txt"
    Delete "$INSTDIR\history.db"
    Delete "$INSTDIR\history.db-wal"
    Delete "$INSTDIR\history.db-shm"
    Delete "$INSTDIR\history.db.damaged-*"
    Delete "$INSTDIR\api-token"
  ${EndIf}

  Delete "$INSTDIR\${UNINSTALLER}"
  ; Gone only when empty: kept data, or files the user put here, keep it.
  RMDir "$INSTDIR"
SectionEnd
