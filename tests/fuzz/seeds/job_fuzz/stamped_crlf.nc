; XY4@2025-10-23T10:58:12+02:00: 10.5,20 | 30,40 | 50,60.25 | 70,80
(Diseno)
; gosub Autoalin_Diseno
; T99 M6
; G1 X10.5 Y20
M30
