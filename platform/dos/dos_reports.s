! The run's reports on DOS: the program has no words for them, its console
! says all the run says. Every report is this one return: the caller
! removes its arguments (bcc -c -f), so nothing else is needed, and a report
! costs its call and this instruction.

        .text

        export  _ReportStageReached
        export  _ReportTargetTried
        export  _ReportLoadFault
        export  _ReportLoaded
        export  _ReportDirectoryRead
        export  _ReportSkipped
        export  _ReportMemberFault
        export  _ReportMemberLoaded
        export  _ReportFinding
        export  _ReportWrittenBack
        export  _ReportOutcome
_ReportStageReached:
_ReportTargetTried:
_ReportLoadFault:
_ReportLoaded:
_ReportDirectoryRead:
_ReportSkipped:
_ReportMemberFault:
_ReportMemberLoaded:
_ReportFinding:
_ReportWrittenBack:
_ReportOutcome:
        ret
