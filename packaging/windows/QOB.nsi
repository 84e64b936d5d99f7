; The Windows installer of QOB and QOB_Server, built on Debian by scripts/package-windows:
;   makensis -DVERSION=1.1 -DFILES=<folder with the programs and what they load> -DOUTFILE=<exe>
;            -DFILELIST=<the uninstaller's list of files> -DICON=<qob.ico>
;            -DSIGN=<scripts/sign-windows, which signs the uninstaller when given a certificate>
; Installs for every user under Program Files; QOB, QOB_Server (with its Windows Firewall
; rule for TCP 6000) and QOB at the user's login are options.
; Silent with /S, and for a rollout:
;   /ADDLOCAL=Client    QOB alone; /ADDLOCAL=Server QOB_Server alone; both without it
;   /AUTOSTART          QOB at the logon of the user who installs
;   /AUTOSTART=all      QOB at every user's logon (the machine's Run value)
;   /SERVER_IP=<address>  the server's address for every user who has not set one: the
;                       policy key HKLM\Software\Policies\QOB, which the programs read
;   /AUTO_ONLINE=1      QOB goes online at its start for every user who has not set it
;                       (the same policy key)
;   /FIREWALL_REMOTE=<addresses>  whom the firewall rule lets in, as netsh's remoteip takes
;                       it: localsubnet (the default), a list of networks, or any

; The programs are 64-bit, and so is the installer: it runs where they run.
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define PRODUCT "QOB"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QOB"
!define POLICY_KEY "Software\Policies\QOB"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

; From the command line (.onInit).
Var ServerIp
Var AutoOnline
Var AutostartAll
Var FirewallRemote
; A QOB the installation ended, to be started again.
Var RestartQob
; The programs' own window for the end of the session: told the session ends, each ends
; through its teardown.
!define SESSION_WINDOW "QOB end of session"

Name "QOB ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QOB"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; The uninstaller is written while the installer is built: it is signed before it goes in.
!uninstfinalize '"${SIGN}" "%1"'

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

; What Explorer shows in the installer's details; its version has four numbers.
!searchparse "${VERSION}.0.0.0" "" VERSION_1 "." VERSION_2 "." VERSION_3 "."
VIProductVersion "${VERSION_1}.${VERSION_2}.${VERSION_3}.0"
VIFileVersion "${VERSION_1}.${VERSION_2}.${VERSION_3}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "QOB"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "Morvendel"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "QOB ${VERSION} installieren"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "Copyright 2026 Morvendel QOB team"

; Ends every running QOB and QOB_Server through its teardown, so that what they hold is
; written and their files can go.
!macro StopProgramsFunction un
Function ${un}StopPrograms
    StrCpy $1 0
    loop:
        FindWindow $0 "${SESSION_WINDOW}"
        StrCmp $0 0 done
        SendMessage $0 ${WM_ENDSESSION} 1 0 /TIMEOUT=15000
        Sleep 500
        IntOp $1 $1 + 1
        IntCmp $1 20 done loop done
    done:
FunctionEnd
!macroend
!insertmacro StopProgramsFunction ""
!insertmacro StopProgramsFunction "un."

; The rule QOB_Server's section makes; nothing happens where there is none.
!macro RemoveFirewallRuleFunction un
Function ${un}RemoveFirewallRule
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="QOB-Server"'
    Pop $0
FunctionEnd
!macroend
!insertmacro RemoveFirewallRuleFunction ""
!insertmacro RemoveFirewallRuleFunction "un."

Section "Gemeinsame Dateien" SecPrograms
    SectionIn RO
    SetShellVarContext all
    ; The programs' session windows are named after them.
    FindWindow $0 "${SESSION_WINDOW}" "QOB"
    ${If} $0 != 0
        StrCpy $RestartQob 1
    ${EndIf}
    Call StopPrograms
    SetOutPath "$INSTDIR"
    ; What both programs load; each program comes with its own section.
    File /r /x QOB.exe /x QOB_Server.exe "${FILES}\*.*"
    WriteUninstaller "$INSTDIR\Deinstallieren.exe"
    CreateDirectory "$SMPROGRAMS\QOB"
    CreateShortcut "$SMPROGRAMS\QOB\QOB deinstallieren.lnk" "$INSTDIR\Deinstallieren.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QOB ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Morvendel"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QOB.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Deinstallieren.exe"'
    ; Run in place, so that the deployment tool that runs it waits until it is done: started
    ; without _?=, an uninstaller goes on from a copy of itself after its own end.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Deinstallieren.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${If} $ServerIp != ""
        WriteRegStr HKLM "${POLICY_KEY}" "Server_IP" $ServerIp
        ; What the uninstaller may take away: a value Group Policy changed since stays.
        WriteRegStr HKLM "${UNINSTALL_KEY}" "Server_IP" $ServerIp
    ${EndIf}
    ${If} $AutoOnline == "1"
        WriteRegDWORD HKLM "${POLICY_KEY}" "Auto_Online" 1
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Auto_Online" 1
    ${EndIf}
SectionEnd

Section "QOB" SecClient
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${FILES}\QOB.exe"
    CreateShortcut "$SMPROGRAMS\QOB\QOB.lnk" "$INSTDIR\QOB.exe"
    ${If} $AutostartAll == 1
        WriteRegStr HKLM "${RUN_KEY}" "QOB" '"$INSTDIR\QOB.exe"'
    ${EndIf}
SectionEnd

Section "QOB-Server" SecServer
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${FILES}\QOB_Server.exe"
    CreateShortcut "$SMPROGRAMS\QOB\QOB-Server.lnk" "$INSTDIR\QOB_Server.exe"
    ; Other workstations reach it through Windows Firewall: one rule, made anew.
    Call RemoveFirewallRule
    ; For an MSI that replaces this installation.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Firewall_Remote" $FirewallRemote
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="QOB-Server" dir=in action=allow protocol=TCP localport=6000 remoteip=$FirewallRemote program="$INSTDIR\QOB_Server.exe" enable=yes'
    Pop $0
SectionEnd

Section /o "QOB beim Anmelden starten" SecAutostart
    ; The autostart of the user who installs, as the option says.
    SetShellVarContext current
    CreateShortcut "$SMSTARTUP\QOB.lnk" "$INSTDIR\QOB.exe"
SectionEnd

; After the chosen sections: a program an earlier installation had and this one was not asked
; for goes; the size is taken; a QOB the installation ended runs again.
Section "-Finish"
    SetShellVarContext all
    ${IfNot} ${SectionIsSelected} ${SecClient}
        Delete "$INSTDIR\QOB.exe"
        Delete "$SMPROGRAMS\QOB\QOB.lnk"
        DeleteRegValue HKLM "${RUN_KEY}" "QOB"
        SetShellVarContext current
        Delete "$SMSTARTUP\QOB.lnk"
        SetShellVarContext all
    ${EndIf}
    ${IfNot} ${SectionIsSelected} ${SecServer}
        Delete "$INSTDIR\QOB_Server.exe"
        Delete "$SMPROGRAMS\QOB\QOB-Server.lnk"
        Call RemoveFirewallRule
    ${EndIf}
    ; In KB, for the list of installed programs.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    ; The QOB the installation ended runs again, for its user: started through the shell,
    ; not with the installer's elevated rights, and not from a deployment tool's SYSTEM
    ; account, which has no user's session.
    ${If} $RestartQob == 1
    ${AndIf} ${SectionIsSelected} ${SecClient}
        UserInfo::GetName
        Pop $0
        ${If} $0 != "SYSTEM"
            Exec '"$WINDIR\explorer.exe" "$INSTDIR\QOB.exe"'
        ${EndIf}
    ${EndIf}
SectionEnd

Function .onInit
    ; Silent: QOB joins the autostart only when asked for with /AUTOSTART.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AUTOSTART" $1
    ${IfNot} ${Errors}
        ${If} $1 == "=all"
            StrCpy $AutostartAll 1
        ${Else}
            SectionSetFlags ${SecAutostart} ${SF_SELECTED}
        ${EndIf}
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/SERVER_IP=" $ServerIp
    ClearErrors
    ${GetOptions} $0 "/AUTO_ONLINE=" $AutoOnline
    ; Workstations report from the server's own network; others need the administrator's word.
    ; Up to the next blank: GetOptions would end the value at the slash of a network.
    ClearErrors
    ${WordFind2X} "$0 " "/FIREWALL_REMOTE=" " " "E+1" $FirewallRemote
    ${If} ${Errors}
    ${OrIf} $FirewallRemote == ""
        StrCpy $FirewallRemote "localsubnet"
    ${EndIf}
    ; The programs the list names, as an MSI's ADDLOCAL does (a word needs a delimiter after it).
    ClearErrors
    ${GetOptions} $0 "/ADDLOCAL=" $1
    ${IfNot} ${Errors}
        ${WordFind} "$1," "," "E/Client" $2
        ${If} ${Errors}
            !insertmacro UnselectSection ${SecClient}
        ${EndIf}
        ClearErrors
        ${WordFind} "$1," "," "E/Server" $2
        ${If} ${Errors}
            !insertmacro UnselectSection ${SecServer}
        ${EndIf}
        ClearErrors
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.StopPrograms
    Call un.RemoveFirewallRule
    SetShellVarContext current
    Delete "$SMSTARTUP\QOB.lnk"
    ; What "Beim Anmelden starten" wrote for the user who uninstalls.
    DeleteRegValue HKCU "${RUN_KEY}" "QOB"
    DeleteRegValue HKLM "${RUN_KEY}" "QOB"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Server_IP"
    ReadRegStr $1 HKLM "${POLICY_KEY}" "Server_IP"
    ${If} $0 != ""
    ${AndIf} $0 == $1
        DeleteRegValue HKLM "${POLICY_KEY}" "Server_IP"
    ${EndIf}
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "Auto_Online"
    ReadRegDWORD $1 HKLM "${POLICY_KEY}" "Auto_Online"
    ${If} $0 == 1
    ${AndIf} $1 == 1
        DeleteRegValue HKLM "${POLICY_KEY}" "Auto_Online"
    ${EndIf}
    DeleteRegKey /ifempty HKLM "${POLICY_KEY}"
    SetShellVarContext all
    Delete "$SMPROGRAMS\QOB\QOB.lnk"
    Delete "$SMPROGRAMS\QOB\QOB-Server.lnk"
    Delete "$SMPROGRAMS\QOB\QOB deinstallieren.lnk"
    RMDir "$SMPROGRAMS\QOB"
    ; What was installed, file by file: settings or logs someone put beside the programs stay.
    !include "${FILELIST}"
    ${If} $EXEDIR == $INSTDIR
        ; Run in place: the file of a running program cannot go, but it can move out of the
        ; way, so that the folder goes now. The system's command line takes the moved file
        ; once this uninstaller has ended; where it cannot move either (Wine), the file
        ; itself and the folder then.
        ${GetTime} "" "LS" $0 $1 $2 $3 $4 $5 $6
        StrCpy $7 "$TEMP\QOB-Deinstallieren-$2$1$0$4$5$6.exe"
        ClearErrors
        Rename "$INSTDIR\Deinstallieren.exe" $7
        ${If} ${Errors}
            StrCpy $7 "$INSTDIR\Deinstallieren.exe"
        ${EndIf}
        ; Not from the folder, which would keep it.
        SetOutPath $TEMP
        ExecShell "open" '"$SYSDIR\cmd.exe"' '/d /c ping -n 3 127.0.0.1 >nul & del /f /q "$7" & rmdir "$INSTDIR"' SW_HIDE
    ${Else}
        Delete "$INSTDIR\Deinstallieren.exe"
    ${EndIf}
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
