-- 3e7 float additions in a while loop, as bench/VM_bench.cpp runs it.
local s = 0.0
local i = 0
while i < 30000000 do
  s = s + 1.5
  i = i + 1
end
print(s)
