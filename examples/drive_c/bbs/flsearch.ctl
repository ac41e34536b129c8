C:\FILES\BBS 10 BBS information and file lists
C:\FILES\GAMES 10 Games
C:\FILES\UTILS\ 10 Utilities
C:\FILES\COMMS 20 Communications
C:\FILES\GRAPHICS   20   Graphics and pictures
C:\FILES\TEXTS 30 Texts and magazines
   C:\FILES\UPLOADS 50 New uploads
C:\FILES\SYSOP 100 Sysop only
