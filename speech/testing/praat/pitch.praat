# F0 of a sound every 10 ms (To Pitch), with its median, mean and standard deviation over
# the voiced frames. Prints "key value" lines; "frame TIME HZ" per frame, HZ undefined
# where unvoiced.
form Pitch
  sentence File
  positive Floor 75
  positive Ceiling 600
endform
Read from file: file$
To Pitch: 0.01, floor, ceiling
frames = Get number of frames
voiced = Count voiced frames
median = Get quantile: 0, 0, 0.5, "Hertz"
mean = Get mean: 0, 0, "Hertz"
sd = Get standard deviation: 0, 0, "Hertz"
writeInfoLine: "median ", median
appendInfoLine: "mean ", mean
appendInfoLine: "sd ", sd
appendInfoLine: "frames ", frames
appendInfoLine: "voiced ", voiced
for i to frames
  time = Get time from frame number: i
  hertz = Get value in frame: i, "Hertz"
  appendInfoLine: "frame ", time, " ", hertz
endfor
